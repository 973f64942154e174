#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace Wendrift {

// The column types of a result table, as written in its CREATE TABLE. `decimal` keeps numerics
// with a known precision (1…38) and scale (0…precision) exact; `floatReal` keeps PostgreSQL's
// float4 as a 32-bit float, so 0.1 stays 0.1 wherever the table is read.
struct DuckColumnType {
  enum class Kind { boolean, bigint, floatReal, doublePrecision, decimal, varchar };

  Kind kind = Kind::varchar;
  int precision = 0;  // decimal only
  int scale = 0;      // decimal only

  static DuckColumnType boolean() { return {Kind::boolean}; }
  static DuckColumnType bigint() { return {Kind::bigint}; }
  static DuckColumnType floatReal() { return {Kind::floatReal}; }
  static DuckColumnType doublePrecision() { return {Kind::doublePrecision}; }
  static DuckColumnType varchar() { return {Kind::varchar}; }
  // Precondition: 1 <= precision <= 38 and 0 <= scale <= precision.
  static DuckColumnType decimal(int precision, int scale) { return {Kind::decimal, precision, scale}; }

  // "BOOLEAN", "BIGINT", "FLOAT", "DOUBLE", "DECIMAL(p,s)" or "VARCHAR".
  QString sqlName() const;

  bool operator==(const DuckColumnType&) const = default;
};

// One column of a result to ingest; names may repeat within one result.
struct DuckColumn {
  QString name;
  DuckColumnType type;

  bool operator==(const DuckColumn&) const = default;
};

// An exact decimal: the unscaled value as a signed 128-bit integer and the scale it is read at
// (12.34 at scale 4 is 123400).
struct DuckDecimal {
  __int128 unscaled = 0;
  int scale = 0;

  bool operator==(const DuckDecimal&) const = default;
};

// One cell to ingest. Every case carries an optional payload; an absent payload is SQL NULL.
struct DuckValue {
  struct Bool { std::optional<bool> value; bool operator==(const Bool&) const = default; };
  struct Int { std::optional<std::int64_t> value; bool operator==(const Int&) const = default; };
  struct Float { std::optional<float> value; bool operator==(const Float&) const = default; };
  struct Double { std::optional<double> value; bool operator==(const Double&) const = default; };
  struct Decimal { std::optional<DuckDecimal> value; bool operator==(const Decimal&) const = default; };
  struct Text { std::optional<QString> value; bool operator==(const Text&) const = default; };

  std::variant<Bool, Int, Float, Double, Decimal, Text> payload = Text{};

  static DuckValue boolean(std::optional<bool> v) { return {Bool{v}}; }
  static DuckValue integer(std::optional<std::int64_t> v) { return {Int{v}}; }
  static DuckValue real(std::optional<float> v) { return {Float{v}}; }
  static DuckValue doublePrecision(std::optional<double> v) { return {Double{v}}; }
  static DuckValue decimal(std::optional<DuckDecimal> v) { return {Decimal{v}}; }
  static DuckValue text(std::optional<QString> v) { return {Text{std::move(v)}}; }

  // True when the payload is absent, whatever the case.
  bool isNull() const;

  bool operator==(const DuckValue&) const = default;
};

using DuckRow = std::vector<DuckValue>;
using DuckBatch = std::vector<DuckRow>;

}  // namespace Wendrift
