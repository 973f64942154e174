#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include "records/SessionTab.h"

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

// The tab's five fields, then the profile id, then the date.
inline size_t qHash(const TrashedTab& item, size_t seed = 0) {
  return qHashMulti(seed, item.tab, item.profileID, item.deletedAt);
}

}  // namespace Wendrift
