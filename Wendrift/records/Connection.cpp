#include "records/Connection.h"

#include <array>

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {
constexpr std::array<const char*, 4> kSSLModeWords = {"disable", "require", "verify-ca", "verify-full"};
}  // namespace

QString rawValue(DBKind) {
  return QStringLiteral("PG");
}

std::optional<DBKind> dbKindFromRawValue(const QString& text) {
  if (text == QLatin1String("PG")) return DBKind::pg;
  return std::nullopt;
}

QString rawValue(SSLMode mode) {
  return WendriftKit::enumWord(kSSLModeWords, mode);
}

std::optional<SSLMode> sslModeFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<SSLMode>(kSSLModeWords, text);
}

}  // namespace Wendrift
