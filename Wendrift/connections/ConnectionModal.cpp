#include "connections/ConnectionModal.h"

#include "connections/ParseTrimmedInt.h"

namespace Wendrift {

ConnectionModal ConnectionModal::make(const std::optional<Connection>& existing, const QString& cachedPassword,
                                      const QString& cachedRootCA) {
  ConnectionModal modal;
  modal.existing = existing;
  if (existing) {
    modal.name = existing->name;
    modal.host = existing->host;
    modal.port = existing->port;
    modal.database = existing->database;
    modal.user = existing->user;
    modal.password = cachedPassword;
    modal.sslMode = existing->sslMode;
    modal.rootCA = cachedRootCA;
    modal.setupSQL = existing->setupSQL;
    modal.maxConnections = existing->maxConnections;
  }
  modal.sessionDefaults = SessionDefaults::fromSetupSQL(modal.setupSQL);
  modal.advancedOpen = !modal.setupSQL.trimmed().isEmpty();
  return modal;
}

bool ConnectionModal::canSave() const {
  QString trimmedName = name;
  while (trimmedName.startsWith(QLatin1Char(' ')) || trimmedName.startsWith(QLatin1Char('\t'))) trimmedName.remove(0, 1);
  while (trimmedName.endsWith(QLatin1Char(' ')) || trimmedName.endsWith(QLatin1Char('\t'))) trimmedName.chop(1);
  if (trimmedName.isEmpty()) return false;
  if (!std::holds_alternative<TestState::Ok>(test.value)) return false;
  return parseTrimmedInt(port).has_value();
}

}  // namespace Wendrift
