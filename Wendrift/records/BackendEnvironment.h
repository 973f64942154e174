#pragma once

#include <QString>

#include <optional>

namespace Wendrift {

// The environment of the maker's hosted backend that a run talks to; fixed for the whole run.
enum class BackendEnvironment { integration, production };

// "integration" or "production".
inline QString rawValue(BackendEnvironment env) {
  return env == BackendEnvironment::production ? QStringLiteral("production") : QStringLiteral("integration");
}

// Exact, case-sensitive match of the two raw values; any other text gives none.
inline std::optional<BackendEnvironment> backendEnvironment(const QString& raw) {
  if (raw == QLatin1String("integration")) return BackendEnvironment::integration;
  if (raw == QLatin1String("production")) return BackendEnvironment::production;
  return std::nullopt;
}

}  // namespace Wendrift
