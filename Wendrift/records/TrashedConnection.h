#pragma once

#include <QDateTime>

#include "records/Connection.h"

namespace Wendrift {

// A saved connection waiting in the trash. Deliberately without an equality, like TrashedProfile.
struct TrashedConnection {
  Connection connection;
  QDateTime deletedAt;

  const QString& id() const { return connection.id; }
};

}  // namespace Wendrift
