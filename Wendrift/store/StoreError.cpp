#include "store/StoreError.h"

#include <sqlite3.h>

namespace Wendrift {

StoreError StoreError::databaseNewerThanApp(const QStringList& identifiers) {
  return StoreError(Kind::databaseNewerThanApp, identifiers,
                    QStringLiteral("Your data was saved by a newer version of Wendrift (") +
                        identifiers.join(QStringLiteral(", ")) +
                        QStringLiteral("). Update the app to open it — nothing has been changed."));
}

StoreError StoreError::simulatedFailure() {
  return StoreError(Kind::simulatedFailure, {}, QStringLiteral("the operation couldn’t be completed."));
}

bool StoreDatabaseError::isPermanent() const {
  switch (m_code & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

bool isPermanentWriteError(const std::exception& error) {
  if (const auto* db = dynamic_cast<const StoreDatabaseError*>(&error)) return db->isPermanent();
  return dynamic_cast<const StoreValueError*>(&error) != nullptr;
}

}  // namespace Wendrift
