#pragma once

#include <QString>

#include <optional>

#include "records/Connection.h"

namespace Wendrift {

// An open connection editor: a fresh id per presentation and the connection being edited (none
// for a new one).
struct ConnectionSheet {
  QString id;
  std::optional<Connection> existing;
  bool operator==(const ConnectionSheet&) const = default;
};

}  // namespace Wendrift
