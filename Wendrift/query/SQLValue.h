#pragma once

#include <QString>

#include <cstdint>
#include <variant>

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

  bool operator==(const SQLValue&) const = default;
};

}  // namespace Wendrift
