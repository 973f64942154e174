#pragma once

#include <QString>

#include <optional>

namespace WendriftKit {

// A port field's text as a port: spaces and tabs trimmed from both ends, then a decimal integer
// with an optional sign. The integer's decimal text when it lies in 1…65535; none for an empty,
// non-numeric or out-of-range text. Any thread.
std::optional<QString> parseTrimmedInt(const QString& text);

// The same reading as a number.
std::optional<int> parsePortNumber(const QString& text);

}  // namespace WendriftKit
