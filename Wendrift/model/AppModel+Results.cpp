// The model's side of the results service: what the service reads of the tabs, windows and the
// assistant's queries (its host), and the tabs' visible set.

#include <QPointer>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "assistant/AssistantToolsService.h"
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
                                                      trashedTabs, m_settingsService->persistResultsToDisk,
                                                      m_settingsService->duckdbMemoryLimitBytes,
                                                      m_settingsService->duckdbTempLimitBytes);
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
