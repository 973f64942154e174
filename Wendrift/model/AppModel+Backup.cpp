// The model's side of the backup: the backup service's host over the library and the settings
// page's Import and Export rows.
#include "model/AppModel+Backup.h"

#include "backup/BackupService.h"
#include "backup/BackupServiceHost.h"
#include "model/AppModel.h"
#include "settings/BackupRequests.h"
#include "shell/windows/WindowsService.h"

namespace Wendrift {
namespace {

class ModelBackupHost final : public BackupServiceHost {
 public:
  explicit ModelBackupHost(AppModel& model) : m_model(model) {}

  QList<Profile> backupProfiles() const override { return m_model.profiles.get(); }
  QList<SessionTab> backupTabs(const QString& profileID) const override {
    return m_model.tabsByProfile->value(profileID);
  }
  QHash<QString, QString> backupActiveTabs() const override { return m_model.activeTabByProfile.get(); }
  int backupMaxProfiles() const override { return AppModel::kMaxProfiles; }
  void addRestoredProfile(const Profile& profile, const QList<SessionTab>& tabs, const QString& firstTabID) override {
    m_model.profiles.modify([&](QList<Profile>& list) { list.append(profile); });
    m_model.tabsByProfile.modify([&](auto& map) { map.insert(profile.id, tabs); });
    m_model.activeTabByProfile.modify([&](QHash<QString, QString>& map) { map.insert(profile.id, firstTabID); });
    for (const auto& window : m_model.windowsService().windowStates) {
      if (window) {
        window->activeTabByProfile.modify([&](QHash<QString, QString>& map) { map.insert(profile.id, firstTabID); });
      }
    }
  }

 private:
  AppModel& m_model;
};

}  // namespace

void createBackupServices(AppModel& model) {
  // The host is kept among the services before the service, so it outlives it.
  ModelBackupHost& host = model.services().emplace<ModelBackupHost>(model);
  BackupService& service = model.services().emplace<BackupService>(
      host, model.store(), model.documentStore(), model.chatEngine(), model.contentLoadService());
  // The settings page's rows were made empty before the service existed; the service is
  // destroyed before them, and the page is gone by then.
  if (BackupRequests* requests = model.services().find<BackupRequests>()) {
    requests->beginBackupImport = [&service] { service.beginBackupImport(); };
    requests->presentExportSheet = [&service] { service.backupSheet.set(BackupSheetMode{BackupSheetMode::Export{}}); };
  }
}

}  // namespace Wendrift
