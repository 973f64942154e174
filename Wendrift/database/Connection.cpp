#include "database/Connection.h"

#include <array>

namespace Wendrift {

namespace {
constexpr std::array<const char*, 4> kSSLModeWords = {"disable", "require", "verify-ca",
                                                      "verify-full"};
}  // namespace

QString rawValue(DBKind) { return QStringLiteral("PG"); }

std::optional<DBKind> dbKindFromRawValue(const QString& text) {
  if (text == QLatin1String("PG")) return DBKind::pg;
  return std::nullopt;
}

QString rawValue(SSLMode mode) {
  return QString::fromLatin1(kSSLModeWords[static_cast<std::size_t>(mode)]);
}

std::optional<SSLMode> sslModeFromRawValue(const QString& text) {
  for (std::size_t i = 0; i < kSSLModeWords.size(); ++i) {
    if (text == QLatin1String(kSSLModeWords[i])) return static_cast<SSLMode>(i);
  }
  return std::nullopt;
}

}  // namespace Wendrift
