// Per-tab view state (bottom panel, assistant width), the sidebar width, tab cycling and the
// assistant's show and pin.
#include <WendriftKit/Logging.h>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "store/PersistChange.h"
#include "ui/PanelResizeState.h"

namespace Wendrift {

namespace {

constexpr auto kViewStateDelay = std::chrono::milliseconds(400);
constexpr double kPanelAnimation = 0.18;

const QStringList& sectionOrder(bool isNotebook) {
  static const QStringList query = {QStringLiteral("messages"), QStringLiteral("results"), QStringLiteral("schema"),
                                    QStringLiteral("chart"),    QStringLiteral("params"),  QStringLiteral("versions")};
  static const QStringList notebook = {QStringLiteral("cells"),  QStringLiteral("messages"), QStringLiteral("results"),
                                       QStringLiteral("schema"), QStringLiteral("params"),   QStringLiteral("versions")};
  return isNotebook ? notebook : query;
}

template <typename T>
bool storesValue(const QHash<QString, T>& map, const QString& tabID, const T& value) {
  const auto it = map.constFind(tabID);
  return it != map.cend() && *it == value;
}

template <typename T>
void insertEntry(WendriftKit::Observable<QHash<QString, T>>& map, const QString& tabID, const T& value) {
  map.modify([&](QHash<QString, T>& entries) { entries.insert(tabID, value); });
}

}  // namespace

void AppModel::setBottomOpen(bool open, const QString& tabID) {
  if (storesValue(bottomOpenByTab.get(), tabID, open)) return;
  insertEntry(bottomOpenByTab, tabID, open);
  persistChange(Persist::TabViewState{tabID});
}

void AppModel::setBottomSection(const QString& section, const QString& tabID) {
  if (storesValue(bottomSectionByTab.get(), tabID, section)) return;
  insertEntry(bottomSectionByTab, tabID, section);
  persistChange(Persist::TabViewState{tabID});
}

void AppModel::setBottomHeight(double height, const QString& tabID) {
  if (storesValue(bottomHeightByTab.get(), tabID, height)) return;
  insertEntry(bottomHeightByTab, tabID, height);
  scheduleViewStateSave(tabID);
}

void AppModel::setAssistantWidth(double width, const QString& tabID) {
  if (storesValue(assistantWidthByTab.get(), tabID, width)) return;
  insertEntry(assistantWidthByTab, tabID, width);
  scheduleViewStateSave(tabID);
}

void AppModel::scheduleViewStateSave(const QString& tabID) {
  auto& task = m_viewStateSaveTasks[tabID];
  if (!task) task = std::make_unique<WendriftKit::Debouncer>(clock(), kViewStateDelay);
  // The debouncer belongs to the model: a model that goes away drops the pending save with it.
  task->schedule([this, tabID] { persistChange(Persist::TabViewState{tabID}); });
}

bool AppModel::viewStateSavePending(const QString& tabID) const {
  const auto it = m_viewStateSaveTasks.find(tabID);
  return it != m_viewStateSaveTasks.end() && it->second->isPending();
}

void AppModel::toggleBottomPanel(const QString& tabID, bool isNotebook) {
  if (isNotebook) {
    documentStore().setConsoleOpen(!documentStore().notebookConsoleOpenByTab->value(tabID, false), tabID);
    return;
  }
  setBottomOpen(!bottomOpenByTab->value(tabID, true), tabID);
}

void AppModel::cycleBottomSection(const QString& tabID, int step, bool isNotebook) {
  const QStringList& order = sectionOrder(isNotebook);
  const QString assumed = isNotebook ? QStringLiteral("messages") : QStringLiteral("results");
  const auto stored = bottomSectionByTab->constFind(tabID);
  const qsizetype index = std::max<qsizetype>(0, order.indexOf(stored == bottomSectionByTab->cend() ? assumed : *stored));
  const qsizetype count = order.size();
  setBottomSection(order[((index + step) % count + count) % count], tabID);
}

void AppModel::setSidebarWidth(double width) {
  if (!m_settingsService->sidebarWidth.set(width)) return;
  if (!m_sidebarSaveTask) m_sidebarSaveTask = std::make_unique<WendriftKit::Debouncer>(clock(), kViewStateDelay);
  m_sidebarSaveTask->schedule([this] { persistChange(Persist::AppMeta{}); });
}

bool AppModel::sidebarSavePending() const { return m_sidebarSaveTask && m_sidebarSaveTask->isPending(); }

QString AppModel::parameterChangeSummary(const QList<DocumentParameter>& before, const QList<DocumentParameter>& after) {
  QHash<QString, const DocumentParameter*> earlier;
  QHash<QString, const DocumentParameter*> later;
  for (const auto& parameter : before) earlier.insert(parameter.id, &parameter);
  for (const auto& parameter : after) later.insert(parameter.id, &parameter);
  auto text = [](const QString& name, const char* what) {
    return QStringLiteral("Parameter \u201C") + name + QStringLiteral("\u201D was ") + QLatin1String(what);
  };
  for (const auto& parameter : before) {
    if (!later.contains(parameter.id)) return text(parameter.name, "deleted");
  }
  for (const auto& parameter : after) {
    if (!earlier.contains(parameter.id)) return text(parameter.name, "added");
  }
  for (const auto& parameter : after) {
    if (!(*earlier.value(parameter.id) == parameter)) return text(parameter.name, "updated");
  }
  return QStringLiteral("Parameters reordered");
}

void AppModel::selectAdjacentTab(int offset) {
  const QList<SessionTab> list = tabs();
  if (list.isEmpty()) return;
  if (list.size() == 1) {
    switchToTab(list.first().id);
    return;
  }
  const auto active = activeTabID(nullptr);
  qsizetype index = -1;
  for (qsizetype i = 0; active && i < list.size(); ++i) {
    if (list[i].id == *active) index = i;
  }
  if (index < 0) {
    switchToTab(list.first().id);
    return;
  }
  const qsizetype count = list.size();
  switchToTab(list[((index + offset) % count + count) % count].id);
}

bool AppModel::isAssistantShown(const QString& tabID, const WindowState* window) const {
  if (!window) window = focusedWindowState.data();
  if (profileID(tabID) == QStringLiteral("mcp")) return false;
  if (window && window->assistantPinned.get()) return true;
  const auto found = tab(tabID);
  return found && found->assistantOpen;
}

void AppModel::setAssistantShown(bool shown, const QString& tabID, WindowState* window) {
  WendriftKit::emitSignpostEvent("assistant", shown ? QStringLiteral("open") : QStringLiteral("close"));
  PanelResizeState::shared().freezeForExternalResize(kPanelAnimation);
  if (!window) window = focusedWindowState.data();
  if (!shown && window && window->assistantPinned.get()) setAssistantPinned(false, window);
  const auto owner = profileID(tabID);
  if (!owner) return;
  bool found = false;
  tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& all) {
    for (auto& tab : all[*owner]) {
      if (tab.id != tabID) continue;
      tab.assistantOpen = shown;
      found = true;
    }
  });
  if (found) persistChange(Persist::Tab{tabID});
}

}  // namespace Wendrift
