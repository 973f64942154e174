#pragma once

#include <QString>

#include <cstdint>
#include <variant>

#include "records/ParamType.h"

namespace Wendrift {

// The value of one bind parameter: text, a 64-bit integer, a double, a boolean or SQL NULL.
struct SQLValue {
  struct Null {
    bool operator==(const Null&) const = default;
  };
  std::variant<QString, std::int64_t, double, bool, Null> value = Null{};

  static SQLValue text(QString v) { return {std::move(v)}; }
  static SQLValue integer(std::int64_t v) { return {v}; }
  static SQLValue real(double v) { return {v}; }
  static SQLValue boolean(bool v) { return {v}; }
  static SQLValue null() { return {Null{}}; }

  // A parameter's bound text by its type; never fails. `number`: null for the empty text, an
  // integer for a whole decimal integer that fits 64 bits, else a double for a text the C
  // locale's strtod reads whole (no leading white space), else the text. `boolean`: true only
  // for "true" and "1". Every other type: the text unchanged (the empty text too).
  static SQLValue fromParameterText(const QString& text, ParamType type);

  // The same case with equal payloads: texts by canonical equivalence, doubles as floats (NaN
  // never equal, 0 equals -0); an int and a double are never equal.
  bool operator==(const SQLValue& other) const;
};

}  // namespace Wendrift
