#pragma once

#include <QString>

#include <variant>

namespace Wendrift {

// A parameter spec that cannot be used; `message` is the whole sentence given back to the
// assistant. It travels as the failure side of a result; nothing is thrown.
struct ParamToolError {
  QString message;

  bool operator==(const ParamToolError&) const = default;
};

template <class T>
using ParamToolResult = std::variant<T, ParamToolError>;

}  // namespace Wendrift
