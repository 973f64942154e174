#pragma once

#include <QDateTime>
#include <QList>

#include "records/SessionTab.h"
#include "records/TrashedTab.h"
#include "records/Profile.h"

namespace Wendrift {

// A profile waiting in the trash with everything that belonged to it: its live tabs in order and
// the tabs of it that were already in the tab trash. They come back or go away together.
// Deliberately without an equality: the model notifies on every assignment of the list.
struct TrashedProfile {
  Profile profile;
  QList<SessionTab> tabs;
  QList<TrashedTab> trashed;
  QDateTime deletedAt;

  const QString& id() const { return profile.id; }
};

}  // namespace Wendrift
