#include "database/PostgresValues.h"

#include "database/PostgresValueParts.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <limits>
#include <vector>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace Wendrift::PostgresValues {

// The rules shared with the decoders of PostgresTextForms.cpp.
namespace detail {

// PostgreSQL's arrays as the display rule reads them.
constexpr std::int32_t kMaxArrayDimensions = 6;
constexpr std::int64_t kMaxArrayElements = 100000;

std::uint16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint16_t((u[0] << 8) | u[1]);
}
std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}
std::uint64_t be64(const char* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }

// ---- Typed decoding -------------------------------------------------------------------------

bool isDecimalText(const char* p, int n, bool allowSign) {
  int i = 0;
  if (allowSign && i < n && (p[i] == '+' || p[i] == '-')) ++i;
  if (i == n) return false;
  for (; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

template <class Int>
std::optional<Int> parseIntText(const PGCell& cell) {
  if (!isDecimalText(cell.bytes, cell.length, true)) return std::nullopt;
  const char* begin = cell.bytes + (cell.bytes[0] == '+' ? 1 : 0);
  Int value = 0;
  const auto [end, error] = std::from_chars(begin, cell.bytes + cell.length, value);
  if (error != std::errc() || end != cell.bytes + cell.length) return std::nullopt;
  return value;
}

std::optional<std::int64_t> decodeInt(const PGCell& cell, int widest) {
  if (cell.isNull()) return std::nullopt;
  const std::uint32_t t = cell.type;
  const bool accepted = t == Oid::int2 || (widest >= 32 && t == Oid::int4) || (widest >= 64 && t == Oid::int8);
  if (!accepted) return std::nullopt;
  if (!cell.binary) return parseIntText<std::int64_t>(cell);
  if (t == Oid::int2 && cell.length == 2) return std::int16_t(be16(cell.bytes));
  if (t == Oid::int4 && cell.length == 4) return std::int32_t(be32(cell.bytes));
  if (t == Oid::int8 && cell.length == 8) return std::int64_t(be64(cell.bytes));
  return std::nullopt;
}

std::optional<double> parseDecimalText(const char* p, int n) {
  if (n == 0 || std::isspace(static_cast<unsigned char>(p[0]))) return std::nullopt;
  const std::string text(p, std::size_t(n));
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> decodeFloat8(const PGCell& cell) {
  if (cell.isNull() || (cell.type != Oid::float4 && cell.type != Oid::float8)) return std::nullopt;
  if (!cell.binary) return parseDecimalText(cell.bytes, cell.length);
  if (cell.type == Oid::float4 && cell.length == 4) {
    const std::uint32_t bits = be32(cell.bytes);
    float f;
    std::memcpy(&f, &bits, 4);
    return double(f);
  }
  if (cell.type == Oid::float8 && cell.length == 8) {
    const std::uint64_t bits = be64(cell.bytes);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return std::nullopt;
}

std::optional<float> decodeFloat4(const PGCell& cell) {
  if (cell.isNull() || (cell.type != Oid::float4 && cell.type != Oid::float8)) return std::nullopt;
  if (cell.binary && cell.type == Oid::float4 && cell.length == 4) {
    const std::uint32_t bits = be32(cell.bytes);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  if (const auto d = decodeFloat8(cell)) return float(*d);
  return std::nullopt;
}

std::optional<bool> decodeBool(const PGCell& cell) {
  if (cell.isNull() || cell.type != Oid::boolean || cell.length != 1) return std::nullopt;
  const char c = cell.bytes[0];
  if (cell.binary) {
    if (c == 0) return false;
    if (c == 1) return true;
    return std::nullopt;
  }
  if (c == 't') return true;
  if (c == 'f') return false;
  return std::nullopt;
}

QString hexForm(const PGCell& cell) {
  static const char* kDigits = "0123456789abcdef";
  QString text;
  text.reserve(2 + cell.length * 2);
  text += QLatin1String("\\x");
  for (int i = 0; i < cell.length; ++i) {
    const auto byte = static_cast<unsigned char>(cell.bytes[i]);
    text += QLatin1Char(kDigits[byte >> 4]);
    text += QLatin1Char(kDigits[byte & 15]);
  }
  return text;
}

// The 36 characters of a UUID's 16 bytes.
void uuidChars(const char* p, char* out) {
  static const char* kDigits = "0123456789ABCDEF";
  int o = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
    const auto byte = static_cast<unsigned char>(p[i]);
    out[o++] = kDigits[byte >> 4];
    out[o++] = kDigits[byte & 15];
  }
}

std::optional<QString> uuidText(const char* p) {
  char out[36];
  uuidChars(p, out);
  return QString::fromLatin1(out, 36);
}

std::optional<QString> uuidFromText(const char* p, int n) {
  if (n != 36) return std::nullopt;
  char bytes[16];
  int b = 0;
  for (int i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (p[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(p[i]);
    const int lo = nibble(p[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[b++] = char((hi << 4) | lo);
    i += 2;
  }
  return uuidText(bytes);
}

std::optional<QString> decodeUUID(const PGCell& cell) {
  if (cell.isNull()) return std::nullopt;
  if (cell.type == Oid::uuid && cell.binary) {
    if (cell.length != 16) return std::nullopt;
    return uuidText(cell.bytes);
  }
  if (cell.type == Oid::uuid || cell.type == Oid::text || cell.type == Oid::varchar) {
    return uuidFromText(cell.bytes, cell.length);
  }
  return std::nullopt;
}

std::optional<QString> decodeText(const PGCell& cell) {
  if (cell.isNull()) return std::nullopt;
  if (cell.type == Oid::uuid) return decodeUUID(cell);
  if (cell.binary && cell.type == Oid::jsonb) {
    if (cell.length < 1 || cell.bytes[0] != 1) return std::nullopt;
    return QString::fromUtf8(cell.bytes + 1, cell.length - 1);
  }
  return QString::fromUtf8(cell.bytes, cell.length);
}

bool isDisplayable(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == 0xFFFD) return false;
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
  }
  return true;
}

QString stringFallback(const PGCell& cell) {
  const std::optional<QString> text = decodeText(cell);
  if (!text || !isDisplayable(*text)) return hexForm(cell);
  return *text;
}

// ---- Floats ---------------------------------------------------------------------------------

// The shortest round-trip digits in a fixed form between 1e-4 and 1e16, else with an exponent of
// at least two digits; integral values keep one fractional digit.
// The shortest round-trip digits in a fixed form between 1e-4 and 1e16, else with an exponent of
// at least two digits; integral values keep one fractional digit. The server's own form
// (float8out, float4out) switches to the exponent at 1e15 (1e6 for a float4), writes integral
// values bare and names NaN and the infinities in full.
template <class F>
QString floatText(F value, bool serverForm) {
  if (std::isnan(value)) return serverForm ? QStringLiteral("NaN") : QStringLiteral("nan");
  if (std::isinf(value)) {
    if (serverForm) return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string sci(buf, result.ptr);
  const std::size_t ePos = sci.find('e');
  std::string mantissa = sci.substr(0, ePos);
  const int exponent = std::stoi(sci.substr(ePos + 1));
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const int fixedBelow = !serverForm ? 16 : sizeof(F) == 4 ? 6 : 15;
  std::string out;
  if (exponent >= -4 && exponent < fixedBelow) {
    if (exponent >= 0) {
      const std::size_t intLen = std::size_t(exponent) + 1;
      if (digits.size() <= intLen) {
        out = digits + std::string(intLen - digits.size(), '0') + (serverForm ? "" : ".0");
      } else {
        out = digits.substr(0, intLen) + "." + digits.substr(intLen);
      }
    } else {
      out = "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char expText[16];
    std::snprintf(expText, sizeof expText, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += expText;
  }
  if (negative) out.insert(0, "-");
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString serverFloatText(double value) { return floatText(value, true); }
QString serverFloatText(float value) { return floatText(value, true); }

// ---- Numeric --------------------------------------------------------------------------------

struct NumericParts {
  enum class Special { none, nan, inf, negInf } special = Special::none;
  bool negative = false;
  int weight = 0;
  int dscale = 0;
  std::vector<int> digits;
};

std::optional<NumericParts> readNumeric(const PGCell& cell) {
  if (cell.isNull() || !cell.binary || cell.length < 8) return std::nullopt;
  const auto ndigits = std::int16_t(be16(cell.bytes));
  const auto weight = std::int16_t(be16(cell.bytes + 2));
  const std::uint16_t sign = be16(cell.bytes + 4);
  const auto dscale = std::int16_t(be16(cell.bytes + 6));
  NumericParts parts;
  if (sign == 0xC000) parts.special = NumericParts::Special::nan;
  else if (sign == 0xD000) parts.special = NumericParts::Special::inf;
  else if (sign == 0xF000) parts.special = NumericParts::Special::negInf;
  else if (sign != 0 && sign != 0x4000) return std::nullopt;
  if (parts.special != NumericParts::Special::none) return parts;
  if (ndigits < 0 || dscale < 0) return std::nullopt;
  if (cell.length < 8 + 2 * ndigits) return std::nullopt;
  parts.negative = sign == 0x4000;
  parts.weight = weight;
  parts.dscale = dscale;
  parts.digits.reserve(std::size_t(ndigits));
  for (int i = 0; i < ndigits; ++i) {
    const int digit = std::int16_t(be16(cell.bytes + 8 + 2 * i));
    if (digit < 0 || digit > 9999) return std::nullopt;
    parts.digits.push_back(digit);
  }
  return parts;
}

int groupAt(const NumericParts& parts, int index) {
  return index >= 0 && index < int(parts.digits.size()) ? parts.digits[std::size_t(index)] : 0;
}

std::optional<QString> numericText(const PGCell& cell, bool serverForm) {
  const auto parts = readNumeric(cell);
  if (!parts) return std::nullopt;
  switch (parts->special) {
    case NumericParts::Special::nan: return QStringLiteral("NaN");
    case NumericParts::Special::inf: return QStringLiteral("Infinity");
    case NumericParts::Special::negInf: return QStringLiteral("-Infinity");
    case NumericParts::Special::none: break;
  }
  std::string out;
  if (parts->weight < 0) {
    out = "0";
  } else {
    char group[8];
    for (int i = 0; i <= parts->weight; ++i) {
      std::snprintf(group, sizeof group, i == 0 ? "%d" : "%04d", groupAt(*parts, i));
      out += group;
    }
  }
  if (parts->dscale >= 1) {
    std::string fraction;
    char group[8];
    for (int i = parts->weight + 1; int(fraction.size()) < parts->dscale; ++i) {
      std::snprintf(group, sizeof group, "%04d", groupAt(*parts, i));
      fraction += group;
    }
    fraction.resize(std::size_t(parts->dscale));
    // The server writes every digit of the scale; the display drops the trailing zeros.
    while (!serverForm && !fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
  }
  if (parts->negative) out.insert(0, "-");
  return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

// The unscaled value at `scale`; none for NaN, the infinities, digits beyond the scale or an
// overflow of 38 digits. Read from the wire digits as they stand: this runs for every value a
// decimal column ingests.
std::optional<DuckDecimal> numericDecimal(const PGCell& cell, int scale) {
  if (cell.isNull() || !cell.binary || cell.length < 8) return std::nullopt;
  const auto ndigits = std::int16_t(be16(cell.bytes));
  const auto weight = std::int16_t(be16(cell.bytes + 2));
  const std::uint16_t sign = be16(cell.bytes + 4);
  const auto dscale = std::int16_t(be16(cell.bytes + 6));
  if (sign != 0 && sign != 0x4000) return std::nullopt;
  if (ndigits < 0 || dscale < 0 || cell.length < 8 + 2 * ndigits) return std::nullopt;
  if (scale < 0 || scale > 38) return std::nullopt;
  const auto group = [&](int index) -> int {
    return index >= 0 && index < ndigits ? std::int16_t(be16(cell.bytes + 8 + 2 * index)) : 0;
  };
  for (int i = 0; i < ndigits; ++i) {
    if (group(i) < 0 || group(i) > 9999) return std::nullopt;
  }
  // The value takes its digits a group at a time; a value of more than 38 digits is refused
  // before it could overflow, so `value` stays below 10^38 throughout.
  static constexpr auto kPow10 = [] {
    std::array<__int128, 39> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  __int128 value = 0;
  const auto push = [&](int digits, int count) {
    if (value >= kPow10[std::size_t(38 - count)]) return false;
    value = value * kPow10[std::size_t(count)] + digits;
    return true;
  };
  for (int i = 0; i <= weight; ++i) {
    if (!push(group(i), 4)) return std::nullopt;
  }
  int fractionDigits = 0;
  for (int i = weight + 1; i < ndigits; ++i, fractionDigits += 4) {
    const int g = group(i);
    // Digits past the column's scale never come from a server that enforced it; refuse rather
    // than round.
    const int kept = std::clamp(scale - fractionDigits, 0, 4);
    const int dropped = int(kPow10[std::size_t(4 - kept)]);
    if (g % dropped != 0) return std::nullopt;
    if (kept > 0 && !push(g / dropped, kept)) return std::nullopt;
  }
  if (fractionDigits < scale && !push(0, scale - fractionDigits)) return std::nullopt;
  if (sign == 0x4000) value = -value;
  return DuckDecimal{value, scale};
}

// ---- Dates and times ------------------------------------------------------------------------

void writeDigits(char* at, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = char('0' + value % 10);
    value /= 10;
  }
}

// ".fffff" without trailing zeros (nothing for 0) at `at`; returns its length (at most 7).
int fractionChars(char* at, std::int64_t micros) {
  if (micros == 0) return 0;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(micros));
  int len = 6;
  while (len > 0 && buf[len - 1] == '0') --len;
  at[0] = '.';
  std::memcpy(at + 1, buf, std::size_t(len));
  return len + 1;
}

QString fractionText(std::int64_t micros) {
  char buf[8];
  return QString::fromLatin1(buf, fractionChars(buf, micros));
}

CivilDate civilFromDays(std::int64_t days) {
  // Proleptic Gregorian, from a day count since 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The calendar text of a moment at `out` (room for kCalendarCharsMax); returns its length.
int calendarChars(char* out, std::int64_t seconds, std::int64_t micros) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  const std::int64_t year = date.year, month = date.month, day = date.day;
  const std::int64_t hour = rest / 3600;
  const std::int64_t minute = rest / 60 % 60;
  const std::int64_t second = rest % 60;
  int length = 19;
  if (year >= 0 && year <= 9999) {
    std::memcpy(out, "0000-00-00 00:00:00", 19);
    writeDigits(out, year, 4);
    writeDigits(out + 5, month, 2);
    writeDigits(out + 8, day, 2);
    writeDigits(out + 11, hour, 2);
    writeDigits(out + 14, minute, 2);
    writeDigits(out + 17, second, 2);
  } else {
    length = std::snprintf(out, kCalendarCharsMax - 8, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                           static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
                           static_cast<long long>(hour), static_cast<long long>(minute),
                           static_cast<long long>(second));
    length = std::clamp(length, 0, kCalendarCharsMax - 9);
  }
  return length + fractionChars(out + length, micros);
}

QString calendarText(std::int64_t seconds, std::int64_t micros) {
  char buf[kCalendarCharsMax];
  return QString::fromLatin1(buf, calendarChars(buf, seconds, micros));
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The generic date-and-time decoding: whole seconds only.
std::optional<QString> dateTimeDecoding(const PGCell& cell) {
  if (cell.isNull() || !cell.binary) return std::nullopt;
  if ((cell.type == Oid::timestamp || cell.type == Oid::timestamptz) && cell.length == 8) {
    const auto micros = std::int64_t(be64(cell.bytes));
    return calendarText(floorDiv(micros, 1000000) + kUnixEpochOffsetSeconds, 0);
  }
  if (cell.type == Oid::date && cell.length == 4) {
    const auto days = std::int32_t(be32(cell.bytes));
    return calendarText(std::int64_t(days) * 86400 + kUnixEpochOffsetSeconds, 0);
  }
  return std::nullopt;
}

int infinityChars(char* out, bool negative) {
  // The infinities show as PostgreSQL writes them.
  const char* text = negative ? "-infinity" : "infinity";
  const int length = int(std::strlen(text));
  std::memcpy(out, text, std::size_t(length));
  return length;
}

// The text of a binary timestamp at `out` (room for kCalendarCharsMax); -1 when it is not one.
int timestampChars(const PGCell& cell, char* out) {
  if (!cell.binary || cell.length != 8) return -1;
  const auto micros = std::int64_t(be64(cell.bytes));
  if (micros == std::numeric_limits<std::int64_t>::max()) return infinityChars(out, false);
  if (micros == std::numeric_limits<std::int64_t>::min()) return infinityChars(out, true);
  const std::int64_t seconds = floorDiv(micros, 1000000);
  return calendarChars(out, seconds + kUnixEpochOffsetSeconds, micros - seconds * 1000000);
}

// The same for a binary date.
int dateChars(const PGCell& cell, char* out) {
  if (!cell.binary || cell.length != 4) return -1;
  const auto days = std::int32_t(be32(cell.bytes));
  if (days == std::numeric_limits<std::int32_t>::max()) return infinityChars(out, false);
  if (days == std::numeric_limits<std::int32_t>::min()) return infinityChars(out, true);
  return calendarChars(out, std::int64_t(days) * 86400 + kUnixEpochOffsetSeconds, 0);
}

template <int (*chars)(const PGCell&, char*)>
std::optional<QString> charsText(const PGCell& cell) {
  char buf[kCalendarCharsMax];
  const int length = chars(cell, buf);
  if (length < 0) return std::nullopt;
  return QString::fromLatin1(buf, length);
}

std::optional<QString> timestampText(const PGCell& cell) { return charsText<timestampChars>(cell); }
std::optional<QString> dateText(const PGCell& cell) { return charsText<dateChars>(cell); }

QString timeOfDayText(std::int64_t micros) {
  char buf[48];
  const std::int64_t hours = micros / 3600000000LL;
  const std::int64_t minutes = micros / 60000000LL % 60;
  const std::int64_t seconds = micros / 1000000 % 60;
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds));
  return QString::fromLatin1(buf) + fractionText(micros % 1000000);
}

std::optional<QString> timeText(const PGCell& cell) {
  if (!cell.binary || cell.length < 8) return std::nullopt;
  const auto micros = std::int64_t(be64(cell.bytes));
  if (micros < 0) return std::nullopt;
  return timeOfDayText(micros);
}

std::optional<QString> timetzText(const PGCell& cell) {
  if (!cell.binary || cell.length != 12) return std::nullopt;
  const auto micros = std::int64_t(be64(cell.bytes));
  if (micros < 0) return std::nullopt;
  const auto zone = std::int32_t(be32(cell.bytes + 8));
  QString text = timeOfDayText(micros);
  text += zone > 0 ? QLatin1Char('-') : QLatin1Char('+');
  const std::int64_t absolute = std::abs(std::int64_t(zone));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(absolute / 3600));
  text += QString::fromLatin1(buf);
  const std::int64_t remainder = absolute % 3600;
  if (remainder >= 60) {
    std::snprintf(buf, sizeof buf, ":%02lld", static_cast<long long>(remainder / 60));
    text += QString::fromLatin1(buf);
  }
  return text;
}

QString countWithUnit(std::int64_t count, const char* unit) {
  QString text = QString::number(count) + QLatin1Char(' ') + QLatin1String(unit);
  if (std::abs(count) != 1) text += QLatin1Char('s');
  return text;
}

std::optional<QString> intervalText(const PGCell& cell) {
  if (!cell.binary || cell.length != 16) return std::nullopt;
  const auto micros = std::int64_t(be64(cell.bytes));
  const auto days = std::int32_t(be32(cell.bytes + 8));
  const auto months = std::int32_t(be32(cell.bytes + 12));
  QStringList parts;
  if (std::abs(std::int64_t(months)) >= 12) parts.append(countWithUnit(months / 12, "year"));
  if (months % 12 != 0) parts.append(countWithUnit(months % 12, "mon"));
  if (days != 0) parts.append(countWithUnit(days, "day"));
  if (micros != 0 || parts.isEmpty()) {
    const std::uint64_t absolute = micros < 0 ? std::uint64_t(0) - std::uint64_t(micros) : std::uint64_t(micros);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu", micros < 0 ? "-" : "",
                  static_cast<unsigned long long>(absolute / 3600000000ULL),
                  static_cast<unsigned long long>(absolute / 60000000ULL % 60),
                  static_cast<unsigned long long>(absolute / 1000000ULL % 60));
    parts.append(QString::fromLatin1(buf) + fractionText(std::int64_t(absolute % 1000000ULL)));
  }
  return parts.join(QLatin1Char(' '));
}

// ---- Network, money, bits -------------------------------------------------------------------

std::optional<QString> networkText(const PGCell& cell) {
  if (!cell.binary || cell.length < 4) return std::nullopt;
  const auto* u = reinterpret_cast<const unsigned char*>(cell.bytes);
  const int bits = u[1];
  const int isCidr = u[2];
  const int length = u[3];
  if (cell.length < 4 + length) return std::nullopt;
  const unsigned char* address = u + 4;
  QString text;
  if (length == 4) {
    text = QStringLiteral("%1.%2.%3.%4").arg(address[0]).arg(address[1]).arg(address[2]).arg(address[3]);
  } else if (length == 16) {
    std::array<int, 8> groups{};
    for (int i = 0; i < 8; ++i) groups[std::size_t(i)] = (address[2 * i] << 8) | address[2 * i + 1];
    if (groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xFFFF) {
      text = QStringLiteral("::ffff:%1.%2.%3.%4").arg(address[12]).arg(address[13]).arg(address[14]).arg(address[15]);
    } else {
      int bestStart = -1;
      int bestLength = 0;
      for (int i = 0; i < 8;) {
        if (groups[std::size_t(i)] != 0) {
          ++i;
          continue;
        }
        int j = i;
        while (j < 8 && groups[std::size_t(j)] == 0) ++j;
        if (j - i > bestLength) {
          bestStart = i;
          bestLength = j - i;
        }
        i = j;
      }
      if (bestLength < 2) bestStart = -1;
      QStringList pieces;
      for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
          text += (i == 0 ? QStringLiteral("::") : QStringLiteral(":"));
          i += bestLength - 1;
          continue;
        }
        text += QString::number(groups[std::size_t(i)], 16);
        if (i < 7) text += QLatin1Char(':');
      }
    }
  } else {
    return std::nullopt;
  }
  if (isCidr == 1 || bits != length * 8) text += QLatin1Char('/') + QString::number(bits);
  return text;
}

std::optional<QString> macText(const PGCell& cell, int expected) {
  if (!cell.binary || cell.length != expected) return std::nullopt;
  QStringList parts;
  for (int i = 0; i < expected; ++i) {
    parts.append(QStringLiteral("%1").arg(static_cast<unsigned char>(cell.bytes[i]), 2, 16, QLatin1Char('0')));
  }
  return parts.join(QLatin1Char(':'));
}

std::optional<QString> moneyText(const PGCell& cell) {
  if (!cell.binary || cell.length != 8) return std::nullopt;
  const auto value = std::int64_t(be64(cell.bytes));
  const std::uint64_t absolute = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", value < 0 ? "-" : "", static_cast<unsigned long long>(absolute / 100),
                static_cast<unsigned long long>(absolute % 100));
  return QString::fromLatin1(buf);
}

std::optional<QString> bitText(const PGCell& cell) {
  if (!cell.binary || cell.length < 4) return std::nullopt;
  const auto count = std::int32_t(be32(cell.bytes));
  if (count < 0) return std::nullopt;
  const std::int64_t bytes = (std::int64_t(count) + 7) / 8;
  if (cell.length - 4 < bytes) return std::nullopt;
  QString text;
  text.reserve(count);
  for (std::int32_t i = 0; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(cell.bytes[4 + i / 8]);
    text += (byte & (0x80 >> (i % 8))) ? QLatin1Char('1') : QLatin1Char('0');
  }
  return text;
}

// ---- The named types ------------------------------------------------------------------------

// The rule of a type named in the display table; none when the type has no rule of its own.
// `ruled` tells whether the type is named at all.
std::optional<QString> namedRule(const PGCell& cell, bool& ruled) {
  ruled = true;
  if (!cell.binary) {
    // Text the server wrote, read where its form differs from the display form.
    if (auto text = displayFromServerText(cell)) return text;
  }
  switch (cell.type) {
    case Oid::int2:
    case Oid::int4:
    case Oid::int8: {
      const int width = cell.type == Oid::int2 ? 16 : cell.type == Oid::int4 ? 32 : 64;
      if (cell.binary) {
        const int expected = width / 8;
        if (cell.length != expected) return std::nullopt;
      }
      if (const auto v = decodeInt(cell, width)) return QString::number(*v);
      return std::nullopt;
    }
    case Oid::oid:
      if (cell.binary && cell.length == 4) return QString::number(be32(cell.bytes));
      return std::nullopt;
    case Oid::float4:
      if (const auto v = decodeFloat4(cell); v && cell.length == 4) return floatText(*v, false);
      if (!cell.binary) {
        if (const auto v = decodeFloat4(cell)) return floatText(*v, false);
      }
      return std::nullopt;
    case Oid::float8:
      if (const auto v = decodeFloat8(cell)) return floatText(*v, false);
      return std::nullopt;
    case Oid::numeric: return numericText(cell, false);
    case Oid::boolean:
      if (const auto v = decodeBool(cell)) return *v ? QStringLiteral("true") : QStringLiteral("false");
      return std::nullopt;
    case Oid::uuid: return decodeUUID(cell);
    case Oid::timestamp:
    case Oid::timestamptz:
      if (auto text = timestampText(cell)) return text;
      return dateTimeDecoding(cell);
    case Oid::date:
      if (auto text = dateText(cell)) return text;
      return dateTimeDecoding(cell);
    case Oid::time: return timeText(cell);
    case Oid::timetz: return timetzText(cell);
    case Oid::interval: return intervalText(cell);
    case Oid::bytea:
      if (!cell.binary) return std::nullopt;  // the server's own hex text
      return hexForm(cell);
    case Oid::inet:
    case Oid::cidr: return networkText(cell);
    case Oid::macaddr: return macText(cell, 6);
    case Oid::macaddr8: return macText(cell, 8);
    case Oid::money: return moneyText(cell);
    case Oid::bit:
    case Oid::varbit: return bitText(cell);
    case Oid::json:
    case Oid::jsonb:
    case Oid::varchar:
    case Oid::text:
    case Oid::bpchar:
    case Oid::name:
    case Oid::char_: return std::nullopt;
    default: ruled = false; return std::nullopt;
  }
}

// An element's text: its own rule when its type is named, else the string fallback. Elements are
// never read as arrays again, so a hostile server's nested headers cannot recurse.
QString elementText(const PGCell& element) {
  if (element.isNull()) return QStringLiteral("NULL");
  const PGCell cell = mayBeDomain(element) ? resolvedDomain(element) : element;
  bool ruled = false;
  if (auto text = namedRule(cell, ruled)) return *text;
  if (!ruled) {
    if (auto text = extendedRule(cell, ruled, 1)) return *text;
  }
  return stringFallback(cell);
}

QString quoteElement(const QString& text) {
  bool wrap = text.isEmpty() || text.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0;
  for (const QChar c : text) {
    if (c == QLatin1Char(',') || c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char('"') ||
        c == QLatin1Char('\\') || c == QLatin1Char(' ')) {
      wrap = true;
      break;
    }
  }
  if (!wrap) return text;
  QString inner = text;
  inner.replace(QLatin1String("\\"), QLatin1String("\\\\"));
  inner.replace(QLatin1String("\""), QLatin1String("\\\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

std::optional<QString> arrayText(const PGCell& cell) {
  if (!cell.binary || cell.length < 12) return std::nullopt;
  const char* p = cell.bytes;
  const char* end = cell.bytes + cell.length;
  const auto dimensions = std::int32_t(be32(p));
  const std::uint32_t elementType = be32(p + 8);
  p += 12;
  if (dimensions < 0 || dimensions > kMaxArrayDimensions) return std::nullopt;
  if (dimensions == 0) return QStringLiteral("{}");
  std::vector<std::int64_t> sizes;
  std::int64_t total = 1;
  for (int d = 0; d < dimensions; ++d) {
    if (end - p < 8) return std::nullopt;
    const auto size = std::int32_t(be32(p));
    p += 8;
    if (size < 0) return std::nullopt;
    sizes.push_back(size);
    total *= size;
    if (total > kMaxArrayElements) return std::nullopt;
  }
  std::vector<QString> elements;
  elements.reserve(std::size_t(total));
  for (std::int64_t i = 0; i < total; ++i) {
    if (end - p < 4) return std::nullopt;
    const auto length = std::int32_t(be32(p));
    p += 4;
    if (length < 0) {
      elements.push_back(QStringLiteral("NULL"));
      continue;
    }
    if (end - p < length) return std::nullopt;
    const PGCell element{p, length, elementType, true, cell.types};
    elements.push_back(quoteElement(elementText(element)));
    p += length;
  }
  std::size_t next = 0;
  std::function<QString(int)> level = [&](int d) -> QString {
    QStringList items;
    for (std::int64_t i = 0; i < sizes[std::size_t(d)]; ++i) {
      if (d + 1 == dimensions) {
        items.append(next < elements.size() ? elements[next++] : QStringLiteral("NULL"));
      } else {
        items.append(level(d + 1));
      }
    }
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
  };
  return level(0);
}

// True when the bytes are text that the string rule shows as it stands: well-formed UTF-8 with
// no control character (tab, line feed and carriage return aside) and none of the characters a
// decoder might treat apart (the replacement character, a byte order mark, the noncharacters),
// so decoding and encoding again gives the same bytes. Anything else takes the decoding road.
bool isPlainUtf8(const char* p, int n) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  int i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time while none is a control character.
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, u + i, 8);
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      if ((word & kHigh) == 0 && ((word - 0x2020202020202020ULL) & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char b = u[i];
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
      ++i;
      continue;
    }
    int length = 0;
    std::uint32_t code = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (int k = 1; k < length; ++k) {
      if ((u[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (u[i + k] & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code == 0xFFFD || code == 0xFEFF || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace detail

std::optional<std::string_view> storedTextBytes(const PGCell& cell) {
  if (cell.isNull() || !cell.binary) return std::nullopt;
  switch (cell.type) {
    case Oid::text:
    case Oid::varchar:
    case Oid::bpchar:
    case Oid::name:
    case Oid::char_:
    case Oid::json:
      if (!detail::isPlainUtf8(cell.bytes, cell.length)) return std::nullopt;
      return std::string_view(cell.bytes, std::size_t(cell.length));
    case Oid::jsonb:
      if (cell.length < 1 || cell.bytes[0] != 1 || !detail::isPlainUtf8(cell.bytes + 1, cell.length - 1))
        return std::nullopt;
      return std::string_view(cell.bytes + 1, std::size_t(cell.length - 1));
    default: return std::nullopt;
  }
}

namespace detail {

// Appends the UTF-8 of the cell's display text to `out` for the types a result most often holds
// as text; false, with `out` untouched, for the others and for anything the plain rules do not
// cover (displayText then decides).
bool appendPlainText(const PGCell& cell, std::string& out) {
  if (!cell.binary) return false;
  if (const std::optional<std::string_view> bytes = storedTextBytes(cell)) {
    out.append(bytes->data(), bytes->size());
    return true;
  }
  switch (cell.type) {
    case Oid::uuid: {
      if (cell.length != 16) return false;
      char buf[36];
      uuidChars(cell.bytes, buf);
      out.append(buf, sizeof buf);
      return true;
    }
    case Oid::timestamp:
    case Oid::timestamptz:
    case Oid::date: {
      char buf[kCalendarCharsMax];
      const int length = cell.type == Oid::date ? dateChars(cell, buf) : timestampChars(cell, buf);
      if (length < 0) return false;
      out.append(buf, std::size_t(length));
      return true;
    }
    default: return false;
  }
}

// Only a type of the session's catalog can be a domain (built-in types have OIDs below 10000):
// the cells of the other types go on as they are, without a copy or a look-up.
bool mayBeDomain(const PGCell& cell) { return cell.types && cell.type >= 10000; }

}  // namespace detail

using namespace detail;

namespace {

QString displayResolved(const PGCell& cell) {
  bool ruled = false;
  if (auto text = namedRule(cell, ruled)) return *text;
  if (!ruled) {
    if (auto text = extendedRule(cell, ruled, 0)) return *text;
  }
  if (!ruled) {
    if (auto text = arrayText(cell)) return *text;
  }
  return stringFallback(cell);
}

DuckValue ingestResolved(const PGCell& cell, const DuckColumnType& target) {
  using Kind = DuckColumnType::Kind;
  switch (target.kind) {
    case Kind::boolean: return DuckValue::boolean(decodeBool(cell));
    case Kind::bigint: {
      if (cell.isNull()) return DuckValue::integer(std::nullopt);
      switch (cell.type) {
        case Oid::int8: return DuckValue::integer(decodeInt(cell, 64));
        case Oid::int4: return DuckValue::integer(decodeInt(cell, 32));
        case Oid::int2: return DuckValue::integer(decodeInt(cell, 16));
        case Oid::oid:
          if (cell.binary && cell.length == 4) return DuckValue::integer(std::int64_t(be32(cell.bytes)));
          if (!cell.binary && isDecimalText(cell.bytes, cell.length, false)) {
            return DuckValue::integer(parseIntText<std::int64_t>(cell));
          }
          return DuckValue::integer(std::nullopt);
        default:
          return DuckValue::integer(decodeInt(cell, 64));
      }
    }
    case Kind::floatReal: return DuckValue::real(decodeFloat4(cell));
    case Kind::doublePrecision: {
      if (cell.isNull()) return DuckValue::doublePrecision(std::nullopt);
      if (cell.type == Oid::numeric && !cell.binary) {
        return DuckValue::doublePrecision(parseDecimalText(cell.bytes, cell.length));
      }
      if (cell.type == Oid::numeric) {
        if (const auto text = numericText(cell, false)) {
          const QByteArray latin = text->toLatin1();
          return DuckValue::doublePrecision(parseDecimalText(latin.constData(), int(latin.size())));
        }
      }
      return DuckValue::doublePrecision(decodeFloat8(cell));
    }
    case Kind::decimal:
      if (!cell.isNull() && !cell.binary) return DuckValue::decimal(decimalFromText(cell.bytes, cell.length, target.scale));
      return DuckValue::decimal(numericDecimal(cell, target.scale));
    case Kind::varchar:
      if (cell.isNull()) return DuckValue::text(std::nullopt);
      return DuckValue::text(displayResolved(cell));
  }
  return DuckValue::text(std::nullopt);
}

void appendResolved(const PGCell& cell, DuckBatch& batch, std::size_t column) {
  using Kind = DuckColumnType::Kind;
  if (cell.isNull()) return batch.appendNull(column);
  const DuckColumnType& target = batch.columns()[column].type;
  if (target.kind == Kind::varchar) {
    if (appendPlainText(cell, batch.textBuffer(column))) return batch.endText(column);
    const QByteArray utf8 = displayResolved(cell).toUtf8();
    return batch.appendText(column, utf8.constData(), std::size_t(utf8.size()));
  }
  // The other kinds carry no text: their one decoding serves both forms.
  const DuckValue value = ingestResolved(cell, target);
  if (value.isNull()) return batch.appendNull(column);
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, DuckValue::Bool>) batch.appendBoolean(column, *p.value);
        else if constexpr (std::is_same_v<P, DuckValue::Int>) batch.appendBigint(column, *p.value);
        else if constexpr (std::is_same_v<P, DuckValue::Float>) batch.appendFloat(column, *p.value);
        else if constexpr (std::is_same_v<P, DuckValue::Double>) batch.appendDouble(column, *p.value);
        else if constexpr (std::is_same_v<P, DuckValue::Decimal>) batch.appendDecimal(column, p.value->unscaled);
        else batch.appendNull(column);
      },
      value.payload);
}

}  // namespace

QString displayText(const PGCell& cell) {
  if (cell.isNull()) return QStringLiteral("NULL");
  return mayBeDomain(cell) ? displayResolved(resolvedDomain(cell)) : displayResolved(cell);
}

DuckValue ingestValue(const PGCell& cell, const DuckColumnType& target) {
  return mayBeDomain(cell) ? ingestResolved(resolvedDomain(cell), target) : ingestResolved(cell, target);
}

namespace {

// The binary numbers and booleans of the built-in types straight into their column, with no
// DuckValue between: most of a streamed result's values, each decoded as ingestResolved decodes
// it. False for any other cell, and for one the rules read as NULL.
bool appendBinaryFixed(const PGCell& cell, DuckBatch& batch, std::size_t column) {
  if (!cell.binary || !cell.bytes) return false;
  using Kind = DuckColumnType::Kind;
  const DuckColumnType& target = batch.columns()[column].type;
  const auto fits = [&](Kind kind, int length) { return target.kind == kind && cell.length == length; };
  switch (cell.type) {
    case Oid::int8:
      if (!fits(Kind::bigint, 8)) return false;
      batch.appendBigint(column, std::int64_t(be64(cell.bytes)));
      return true;
    case Oid::int4:
      if (!fits(Kind::bigint, 4)) return false;
      batch.appendBigint(column, std::int32_t(be32(cell.bytes)));
      return true;
    case Oid::int2:
      if (!fits(Kind::bigint, 2)) return false;
      batch.appendBigint(column, std::int16_t(be16(cell.bytes)));
      return true;
    case Oid::float8:
      if (!fits(Kind::doublePrecision, 8)) return false;
      batch.appendDouble(column, std::bit_cast<double>(be64(cell.bytes)));
      return true;
    case Oid::float4:
      if (!fits(Kind::floatReal, 4)) return false;
      batch.appendFloat(column, std::bit_cast<float>(be32(cell.bytes)));
      return true;
    case Oid::boolean:
      if (!fits(Kind::boolean, 1) || (cell.bytes[0] != 0 && cell.bytes[0] != 1)) return false;
      batch.appendBoolean(column, cell.bytes[0] == 1);
      return true;
    case Oid::numeric:
      if (target.kind != Kind::decimal) return false;
      if (const std::optional<DuckDecimal> value = numericDecimal(cell, target.scale)) {
        batch.appendDecimal(column, value->unscaled);
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace

void appendIngestValue(const PGCell& cell, DuckBatch& batch, std::size_t column) {
  if (appendBinaryFixed(cell, batch, column)) return;
  if (mayBeDomain(cell)) return appendResolved(resolvedDomain(cell), batch, column);
  appendResolved(cell, batch, column);
}

DuckColumnType columnType(std::uint32_t declared, int typmod, const PGTypeCatalog* types) {
  const std::uint32_t type = resolvedDomain(PGCell{nullptr, 0, declared, true, types}).type;
  switch (type) {
    case Oid::boolean: return DuckColumnType::boolean();
    case Oid::int2:
    case Oid::int4:
    case Oid::int8:
    case Oid::oid: return DuckColumnType::bigint();
    case Oid::float4: return DuckColumnType::floatReal();
    case Oid::float8: return DuckColumnType::doublePrecision();
    case Oid::numeric: {
      if (typmod < 4) return DuckColumnType::numericAsText();
      const int packed = typmod - 4;
      const int precision = (packed >> 16) & 0xFFFF;
      int scale = packed & 0x7FF;
      if (scale & 0x400) scale -= 0x800;  // an 11-bit signed scale
      if (precision >= 1 && precision <= 38 && scale >= 0 && scale <= precision) {
        return DuckColumnType::decimal(precision, scale);
      }
      return DuckColumnType::numericAsText();
    }
    default: return DuckColumnType::varchar();
  }
}

}  // namespace Wendrift::PostgresValues
