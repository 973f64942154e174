#pragma once

#include <QString>

#include <optional>

#include "records/Profile.h"

namespace Wendrift {

// The model's request to show the profile editor: a fresh id per request (its identity for
// presentation only) and the profile being edited, none for a new one.
struct ProfileSheet {
  QString id;
  std::optional<Profile> existing;
  bool operator==(const ProfileSheet&) const = default;
};

}  // namespace Wendrift
