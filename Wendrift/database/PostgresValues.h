#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "database/PostgresTypes.h"
#include "records/DuckTypes.h"

namespace Wendrift {

// One cell of a PostgreSQL result as libpq hands it over: the value's bytes (null for SQL NULL),
// the column's type OID and whether the value is in the binary wire format.
struct PGCell {
  const char* bytes = nullptr;
  int length = 0;
  std::uint32_t type = 0;
  bool binary = true;
  // The session's catalog of the types that are not built in (domains, enums, composites…).
  const PGTypeCatalog* types = nullptr;

  bool isNull() const { return bytes == nullptr; }
};

// The display text and the ingest value of PostgreSQL cells, from the cell alone (no server
// round trip). Neither fails: what cannot be decoded falls back to its text, or to its bytes in
// hexadecimal. Pure functions; any thread.
namespace PostgresValues {

// Type OIDs handled by name.
namespace Oid {
constexpr std::uint32_t boolean = 16, bytea = 17, char_ = 18, name = 19, int8 = 20, int2 = 21, int4 = 23,
                        text = 25, oid = 26, json = 114, cidr = 650, float4 = 700, float8 = 701,
                        macaddr8 = 774, money = 790, macaddr = 829, inet = 869, bpchar = 1042,
                        varchar = 1043, date = 1082, time = 1083, timestamp = 1114, timestamptz = 1184,
                        interval = 1186, timetz = 1266, bit = 1560, varbit = 1562, numeric = 1700,
                        uuid = 2950, jsonb = 3802;
}

// "NULL" for SQL NULL, else the product's own rendering of the value.
QString displayText(const PGCell& cell);

// The cell as a value of the target column type; the type's NULL when it cannot be read as one.
DuckValue ingestValue(const PGCell& cell, const DuckColumnType& target);

// Appends the cell to `column` of a typed batch as the same value `ingestValue` gives, straight
// from the cell's bytes where it can (a text, UUID, timestamp or date becomes its display text's
// UTF-8 without a QString).
void appendIngestValue(const PGCell& cell, DuckBatch& batch, std::size_t column);

// The bytes of a text-like cell (text, varchar, bpchar, name, "char", json, jsonb) that its
// varchar column stores as they stand, without a copy; none for any other cell (NULL, a text
// result, another type, a domain, or bytes the decoding road must see).
std::optional<std::string_view> storedTextBytes(const PGCell& cell);

// The result-table column type of a PostgreSQL column: bool is boolean; int2, int4, int8 and oid
// are bigint; float4 is a 32-bit float and float8 a double; numeric with a precision of 1…38 and
// a scale of 0…precision is an exact decimal; everything else (other numerics among them) is text.
// A domain counts as its base type.
DuckColumnType columnType(std::uint32_t type, int typmod, const PGTypeCatalog* types = nullptr);

// Whether a value of the type is decoded from its binary form; the driver asks the server for
// the text form of a result that holds a column of any other type (a type of an extension, an
// anonymous record whose fields are only known from its rows, money, whose text follows the
// server's lc_monetary).
bool decodesBinary(std::uint32_t type, const PGTypeCatalog* types);

// The types among `types` that the catalog must be asked about before decodesBinary can say:
// those neither built in nor already in `known`.
std::vector<std::uint32_t> typesToLearn(const std::vector<std::uint32_t>& types, const PGTypeCatalog& known);

}  // namespace PostgresValues

}  // namespace Wendrift
