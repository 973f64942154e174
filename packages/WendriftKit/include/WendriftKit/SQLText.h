#pragma once
#include <QString>

#include <string>
#include <string_view>

namespace WendriftKit {

// QString and the SQL toolkit's UTF-16 strings are the same code units: these views and copies
// move between them without any conversion.
inline std::u16string_view sqlView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}
inline std::u16string sqlString(const QString& text) { return std::u16string(sqlView(text)); }
inline QString fromSQLString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace WendriftKit
