#pragma once

#include <QDateTime>
#include <QString>

#include "model/SessionTab.h"

namespace Wendrift {

// A tab waiting in the trash: the tab exactly as it was, the profile it was removed from and the
// moment it was trashed.
struct TrashedTab {
  SessionTab tab;
  QString profileID;
  QDateTime deletedAt;

  const QString& id() const { return tab.id; }
  bool operator==(const TrashedTab&) const = default;
};

}  // namespace Wendrift
