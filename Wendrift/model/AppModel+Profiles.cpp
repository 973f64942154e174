// Profiles in the model: switching, the editor request, save, trash and restore, the theme's
// profile accent. The purge of a trashed profile lives with the tabs' trash (model/AppModel+Tabs.cpp).

#include <QPointer>
#include <QUuid>

#include <algorithm>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/LoggingParts.h>
#include <WendriftKit/TextUtilities.h>

#include "activity/ActivityLog.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/AppearanceService.h"
#include "shell/windows/WindowState.h"
#include "store/PersistChange.h"
#include "store/Store.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

bool AppModel::activeProfileIsLive() const { return hasProfile(activeProfileID.get()); }

void AppModel::switchProfile(const QString& profileID) {
  // A profile that is not live (trashed, or never was) must not become the home of new documents.
  if (!hasProfile(profileID)) return;
  WendriftKit::emitSignpostEvent("profile-switch", profileID);
  m_persistenceService->flushPendingSaves(false);
  activeProfileID.set(profileID);
  if (profileID != kMCPProfileID) {
    profiles.modify([&](QList<Profile>& list) {
      for (Profile& profile : list) {
        if (profile.id == profileID) {
          profile.lastOpenedAt = wallNow();
          break;
        }
      }
    });
    persistChange(Persist::Profiles{});
  }
  persistChange(Persist::ActiveProfile{});
  service<AppearanceService>().syncThemeAccent();
  // The tab the switch lands on is in view: its runs are no longer news.
  if (const auto tabID = activeTabID()) activityLog().markSeen(*tabID);
}

void AppModel::presentNewProfileSheet() {
  if (profiles->size() < kMaxProfiles) {
    profileSheet.set(ProfileSheet{QUuid::createUuid().toString(QUuid::WithoutBraces), std::nullopt});
  } else {
    profileLimitAlert.set(true);
  }
}

void AppModel::saveProfile(const std::optional<QString>& profileID, const QString& name, std::uint32_t accentHex,
                           const std::optional<QString>& defaultConnection) {
  if (profileID && *profileID == kMCPProfileID) return;
  QString trimmed = WendriftKit::trimmedHorizontalWhiteSpace(WendriftKit::withoutNul(name));
  if (trimmed.isEmpty()) trimmed = QStringLiteral("Profile");
  const bool edits = profileID && hasProfile(*profileID);
  if (edits) {
    profiles.modify([&](QList<Profile>& list) {
      for (Profile& profile : list) {
        if (profile.id != *profileID) continue;
        profile.name = trimmed;
        profile.accentHex = accentHex;
        profile.defaultConnection = defaultConnection;
        break;
      }
    });
  } else {
    if (profiles->size() >= kMaxProfiles) {
      profileLimitAlert.set(true);
      return;
    }
    Profile created;
    created.id = WendriftAI::uuidV7String();
    created.name = trimmed;
    created.accentHex = accentHex;
    created.defaultConnection = defaultConnection;
    created.lastOpenedAt = wallNow();
    profiles.modify([&](QList<Profile>& list) { list.append(created); });
    tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists.insert(created.id, {}); });
    activeTabByProfile.modify([&](QHash<QString, QString>& active) { active.insert(created.id, QString()); });
    activeProfileID.set(created.id);
    persistChange(Persist::Tabs{created.id});
    persistChange(Persist::ActiveProfile{});
  }
  persistChange(Persist::Profiles{});
  service<AppearanceService>().syncThemeAccent();
  profileSheet.set(std::nullopt);
}

WendriftKit::Task<void> AppModel::trashProfile(QString profileID) {
  QPointer<AppModel> self(this);
  if (profileID == kMCPProfileID || profiles->size() < 2) co_return;
  const QList<Profile>& list = profiles.get();
  const auto found = std::find_if(list.cbegin(), list.cend(), [&](const Profile& p) { return p.id == profileID; });
  if (found == list.cend()) co_return;
  const qsizetype index = found - list.cbegin();
  const Profile copy = *found;
  const QDateTime now = wallNow();
  const QList<SessionTab> liveTabs = tabsByProfile->value(profileID);

  QList<TrashedTab> travelling;
  trashedTabs.modify([&](QList<TrashedTab>& items) {
    for (const TrashedTab& item : items) {
      if (item.profileID == profileID) travelling.append(item);
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const TrashedTab& item) { return item.profileID == profileID; }),
                items.end());
  });
  profiles.modify([&](QList<Profile>& items) { items.removeAt(index); });
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists.remove(profileID); });
  activeTabByProfile.modify([&](QHash<QString, QString>& active) { active.remove(profileID); });
  for (const QPointer<WindowState>& window : windowsService().windowStates) {
    if (window) window->activeTabByProfile.modify([&](QHash<QString, QString>& active) { active.remove(profileID); });
  }

  if (activeProfileID.get() == profileID) {
    const QList<Profile>& rest = profiles.get();
    std::optional<QString> next;
    for (qsizetype i = std::min(index, rest.size()) - 1; i >= 0 && !next; --i) {
      if (rest.at(i).id != kMCPProfileID) next = rest.at(i).id;
    }
    for (qsizetype i = index; i < rest.size() && !next; ++i) {
      if (rest.at(i).id != kMCPProfileID) next = rest.at(i).id;
    }
    if (next) {
      activeProfileID.set(*next);
    } else {
      // Only the agents' profile is left: the id stays (nothing can be created under it, see
      // activeProfileIsLive) and onboarding asks for a new profile.
      onboardingActive.set(true);
    }
  }
  trashedProfiles.modify(
      [&](QList<TrashedProfile>& items) { items.prepend(TrashedProfile{copy, liveTabs, travelling, now}); });
  if (m_store) {
    const double at = double(now.toMSecsSinceEpoch()) / 1000.0;
    m_store->enqueueWrite([profileID, at](SQLite::Database& db) { Store::trashProfile(db, profileID, at); });
  }
  persistChange(Persist::Profiles{});
  persistChange(Persist::ActiveProfile{});
  service<AppearanceService>().syncThemeAccent();
  for (const SessionTab& tab : liveTabs) {
    co_await releaseTabResources(tab.id, false);
    if (!self) co_return;
  }
}

void AppModel::restoreTrashedProfile(const QString& profileID) {
  const QList<TrashedProfile>& trash = trashedProfiles.get();
  const auto found =
      std::find_if(trash.cbegin(), trash.cend(), [&](const TrashedProfile& item) { return item.id() == profileID; });
  if (found == trash.cend()) return;
  const TrashedProfile record = *found;
  const qsizetype index = found - trash.cbegin();
  trashedProfiles.modify([&](QList<TrashedProfile>& items) { items.removeAt(index); });
  profiles.modify([&](QList<Profile>& list) { list.append(record.profile); });
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists.insert(profileID, record.tabs); });
  activeTabByProfile.modify([&](QHash<QString, QString>& active) {
    active.insert(profileID, record.tabs.isEmpty() ? QString() : record.tabs.first().id);
  });
  trashedTabs.modify([&](QList<TrashedTab>& items) {
    items.append(record.trashed);
    std::stable_sort(items.begin(), items.end(),
                     [](const TrashedTab& a, const TrashedTab& b) { return a.deletedAt > b.deletedAt; });
  });
  if (m_store) m_store->enqueueWrite([profileID](SQLite::Database& db) { Store::restoreProfile(db, profileID); });
  persistChange(Persist::Profiles{});
  service<AppearanceService>().syncThemeAccent();
}

QList<SessionTab> AppModel::nonEmptyDocumentTabs() const {
  QList<SessionTab> shown;
  const QList<SessionTab>& all = activeProfileTabs();
  shown.reserve(all.size());
  for (const SessionTab& tab : all) {
    if (listsInSidebar(tab)) shown.append(tab);
  }
  return shown;
}

bool AppModel::listsInSidebar(const SessionTab& tab) const {
  if (tab.kind == TabKind::notebook) return true;
  if (tab.kind != TabKind::query) return false;
  // A tab whose structure is still being read counts as holding its cells.
  const DocumentStore& documents = *m_documentStore;
  if (documents.structurePendingTabs->contains(tab.id)) return true;
  const auto document = documents.documentsByTab->constFind(tab.id);
  return document != documents.documentsByTab->cend() && !document->cells.isEmpty();
}

}  // namespace Wendrift
