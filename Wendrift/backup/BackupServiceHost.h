#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "records/BackupPreview.h"
#include "records/Profile.h"
#include "records/SessionTab.h"

namespace Wendrift {

// What the backup service needs of the library it reads and adds to. The model implements it.
// Main thread only.
class BackupServiceHost {
 public:
  virtual ~BackupServiceHost() = default;

  // The library's profiles in order, their tabs in order, and each profile's active tab.
  virtual QList<Profile> backupProfiles() const = 0;
  virtual QList<SessionTab> backupTabs(const QString& profileID) const = 0;
  virtual QHash<QString, QString> backupActiveTabs() const = 0;
  // The most profiles the library holds.
  virtual int backupMaxProfiles() const = 0;
  // Appends a restored profile with its tabs (already in the document store) and makes
  // `firstTabID` (empty for none) its active tab, in every window too.
  virtual void addRestoredProfile(const Profile& profile, const QList<SessionTab>& tabs, const QString& firstTabID) = 0;
};

}  // namespace Wendrift
