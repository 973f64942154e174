// The model's side of the results service: what the service reads of the tabs, windows and the
// assistant's queries (its host), and the tabs' visible set.

#include <QPointer>

#include <memory>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "assistant/AssistantToolsService.h"
#include "documents/viewstate/TabViewStateService.h"
#include "results/AnalysisStore.h"
#include "results/service/ResultsService.h"

namespace Wendrift {

namespace {

// The model as the results service sees it.
class ModelResultsHost final : public ResultsServiceHost {
 public:
  explicit ModelResultsHost(AppModel& model) : m_model(model) {}
  DocumentStore& documentStore() override { return m_model.documentStore(); }
  std::optional<SessionTab> tab(const QString& tabID) const override { return m_model.tab(tabID); }
  QSet<QString> visibleTabIDs() const override { return m_model.visibleTabIDs(); }
  bool hasAdHocRuns(const QString& tabID) const override {
    return !m_model.assistantToolsService().adHocTasksByTab.value(tabID).isEmpty();
  }
  WendriftKit::Task<void> cancelAdHocRuns(QString tabID) override {
    return m_model.assistantToolsService().cancelAdHocRuns(std::move(tabID));
  }
  WendriftKit::Task<void> pruneParameterOptionCaches(QString tabID) override {
    return m_model.parametersService().pruneParameterOptionCaches(std::move(tabID));
  }

 private:
  AppModel& m_model;
};

}  // namespace

void AppModel::createResultsService() {
  m_resultsServiceHost = std::make_unique<ModelResultsHost>(*this);
  m_resultsService = std::make_unique<ResultsService>(*m_clock, *m_resultsServiceHost, *this, tabsByProfile,
                                                      trashedTabs, trashedProfiles, m_settingsService->persistResultsToDisk,
                                                      m_settingsService->duckdbMemoryLimitBytes,
                                                      m_settingsService->duckdbTempLimitBytes);
  // A results file left closed (in use, too new, unreadable) or left full after a run filled the
  // disk says so over its tab, once per sentence.
  QPointer<AppModel> weak(this);
  const auto showOverTab = [weak](std::shared_ptr<QHash<QString, QString>> shown) {
    return [weak, shown](const QHash<QString, QString>& now) {
      if (!weak) return;
      for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (shown->value(it.key()) != it.value()) {
          weak->tabViewStateService().showDocumentToast(it.key(), it.value(), QStringLiteral("exclamationmark.triangle"));
        }
      }
      *shown = now;
    };
  };
  m_resultsService->analysisStore().unopenedFiles.subscribe(this, showOverTab(std::make_shared<QHash<QString, QString>>()));
  m_resultsService->spaceNotices.subscribe(this, showOverTab(std::make_shared<QHash<QString, QString>>()));
}

// ---------------------------------------------------------------------------------------------
// Shell and neighbours

QSet<QString> AppModel::visibleTabIDs() const {
  // Each window's tab for the active profile, and the model's.
  QSet<QString> visible;
  const QString profile = activeProfileID.get();
  for (const auto& window : windowsService().windowStates) {
    if (window && window->activeTabByProfile->contains(profile)) visible.insert(window->activeTabByProfile->value(profile));
  }
  if (activeTabByProfile->contains(profile)) visible.insert(activeTabByProfile->value(profile));
  visible.remove(QString());
  return visible;
}

}  // namespace Wendrift
