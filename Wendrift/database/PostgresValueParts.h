#pragma once

// The pieces of the value rules that PostgresValues.cpp and PostgresTextForms.cpp share. Only
// those two files include this header.

#include <QString>

#include <cstdint>
#include <optional>

#include "database/PostgresValues.h"

namespace Wendrift::PostgresValues::detail {

constexpr std::int64_t kUnixEpochOffsetSeconds = 946684800;  // 2000-01-01 in seconds since 1970
constexpr int kCalendarCharsMax = 96;
// How deep values inside values (records, ranges, arrays) are read before the rest shows as its
// plain form: a server cannot make the decoders recurse without end.
constexpr int kMaxNesting = 16;

std::uint16_t be16(const char* p);
std::uint32_t be32(const char* p);
std::uint64_t be64(const char* p);

struct CivilDate {
  std::int64_t year, month, day;
};
CivilDate civilFromDays(std::int64_t days);
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);
std::int64_t floorDiv(std::int64_t a, std::int64_t b);
int fractionChars(char* at, std::int64_t micros);
int calendarChars(char* out, std::int64_t seconds, std::int64_t micros);
QString timeOfDayText(std::int64_t micros);

std::optional<std::int64_t> decodeInt(const PGCell& cell, int widest);
std::optional<double> decodeFloat8(const PGCell& cell);
std::optional<float> decodeFloat4(const PGCell& cell);
std::optional<bool> decodeBool(const PGCell& cell);
std::optional<double> parseDecimalText(const char* p, int n);

QString hexForm(const PGCell& cell);
// float8out and float4out's text (with the default extra_float_digits).
QString serverFloatText(double value);
QString serverFloatText(float value);
// The numeric rule; the server's own form keeps every digit of the scale.
std::optional<QString> numericText(const PGCell& cell, bool serverForm);
QString stringFallback(const PGCell& cell);
std::optional<QString> networkText(const PGCell& cell);
std::optional<QString> macText(const PGCell& cell, int expected);
std::optional<QString> moneyText(const PGCell& cell);
std::optional<QString> bitText(const PGCell& cell);
std::optional<QString> timeText(const PGCell& cell);
void uuidChars(const char* p, char* out);

// PostgresTextForms.cpp:

// The cell with a domain's type replaced by its base type (through domains over domains).
PGCell resolvedDomain(const PGCell& cell);
bool mayBeDomain(const PGCell& cell);
// The rule of a type beyond the display table (ranges, multiranges, geometric types, pg_lsn,
// text search types, records, enums, tid and the transaction ids), written as PostgreSQL writes
// it; `ruled` tells whether the type has such a rule at all.
std::optional<QString> extendedRule(const PGCell& cell, bool& ruled, int depth);
// A text-format cell of a type whose display rule differs from the server's text (numerics,
// timestamps, dates), in the display form; none for the other types or text it cannot read.
std::optional<QString> displayFromServerText(const PGCell& cell);
// The unscaled value of a numeric's text at `scale`; none when it does not fit.
std::optional<DuckDecimal> decimalFromText(const char* p, int n, int scale);

}  // namespace Wendrift::PostgresValues::detail
