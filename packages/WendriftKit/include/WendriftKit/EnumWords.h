#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

// Stored words of closed enumerations: a table of ASCII words indexed by the enumerators'
// declaration order (the enumeration must count from 0 without gaps). Pure and thread-safe.
namespace WendriftKit {

template <class Enum, std::size_t N>
QString enumWord(const std::array<const char*, N>& words, Enum value) {
  return QString::fromLatin1(words[static_cast<std::size_t>(value)]);
}

// The enumerator whose word equals `text` exactly (case-sensitive); none for any other text.
template <class Enum, std::size_t N>
std::optional<Enum> enumFromWord(const std::array<const char*, N>& words, QStringView text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == QLatin1String(words[i])) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace WendriftKit
