// The model's side of the document store: an adapter that forwards each member of the store's
// host interface to the model (or to the service that now owns it), so that the store never sees
// the model itself.

#include <WendriftAI/ChatEngine.h>

#include "documents/run/DocumentStoreHost.h"
#include "export/ExportService.h"
#include "model/AppModel.h"
#include "model/ModelNotifications.h"

namespace Wendrift {

namespace {

class ModelDocumentStoreHost final : public DocumentStoreHost {
 public:
  explicit ModelDocumentStoreHost(AppModel& model) : m_model(model) {}

  WendriftKit::Clock& clock() const override { return m_model.clock(); }
  AnalysisStore& analysisStore() const override { return m_model.analysisStore(); }
  ActivityLog& activityLog() override { return m_model.activityLog(); }
  DatabaseRunning& database() const override { return m_model.connectionsService().database(); }

  void persistChange(const PersistChange& change) override { m_model.persistChange(change); }
  void scheduleNotebookCellSave(const QString& cellID, const QString& tabID) override {
    m_model.persistenceService().scheduleNotebookCellSave(cellID, tabID);
  }
  void scheduleNotebookSetupSave(const QString& tabID) override { m_model.persistenceService().scheduleNotebookSetupSave(tabID); }
  void dropPendingNotebookCellSaves(const QString& tabID) override {
    m_model.persistenceService().pendingNotebookCellSaves.removeIf(
        [&](const AppModel::NotebookCellRef& ref) { return ref.tabID == tabID; });
  }
  void dropPendingNotebookSetupSave(const QString& tabID) override {
    m_model.persistenceService().pendingNotebookSetupSaves.remove(tabID);
  }

  std::optional<SessionTab> tab(const QString& tabID) const override { return m_model.tab(tabID); }
  std::optional<Connection> connection(const QString& tabID) const override {
    return m_model.connection(tabID);
  }
  ConnectionReadiness connectionReadiness(const QString& tabID) const override {
    return m_model.connectionsService().connectionReadiness(tabID);
  }
  std::optional<ProfileSnapshot> profileSnapshot(const QString& tabID) const override {
    return m_model.profileSnapshot(tabID);
  }
  WendriftAI::Capabilities toolCapabilities(const QString& tabID) const override {
    return m_model.assistantToolsService().toolCapabilities(tabID);
  }
  bool hasRunningExport(const QString& tabID) const override { return m_model.service<ExportService>().hasRunningExport(tabID); }

  void parametersChanged(const QString& tabID) override { m_model.parametersChanged(tabID); }
  void scheduleParameterAutoRun(const QString& tabID, bool debounced) override {
    m_model.scheduleParameterAutoRun(tabID, debounced);
  }
  void updateConnectionHealth(const QString& connectionID, bool ok,
                              const std::optional<QString>& message) override {
    m_model.connectionsService().updateConnectionHealth(connectionID, ok, message);
  }
  void notifyRunFailed(const QString& tabID, const QString& cellID) override {
    m_model.service<ModelNotifications>().notifyRunFailed(tabID, cellID);
  }
  void notifyResultsReady(const QString& tabID, const QString& table) override {
    m_model.service<ModelNotifications>().notifyResultsReady(tabID, table);
  }
  void addCellsRead(std::int64_t count, const QString& chatID) override {
    m_model.chatEngine().checklist.addCellsRead(count, chatID);
  }

 private:
  AppModel& m_model;
};

}  // namespace

std::unique_ptr<DocumentStoreHost> AppModel::makeDocumentStoreHost() {
  return std::make_unique<ModelDocumentStoreHost>(*this);
}

}  // namespace Wendrift
