// Per-tab view state (bottom panel, assistant width), document toasts and the sidebar width's save.
#include "documents/viewstate/TabViewStateService.h"

#include <QStringList>

#include <algorithm>

namespace Wendrift {

namespace {

constexpr auto kViewStateDelay = std::chrono::milliseconds(400);

const QStringList& sectionOrder(bool isNotebook) {
  static const QStringList query = {QStringLiteral("messages"), QStringLiteral("results"), QStringLiteral("schema"),
                                    QStringLiteral("chart"),    QStringLiteral("params"),  QStringLiteral("versions")};
  static const QStringList notebook = {QStringLiteral("cells"),  QStringLiteral("messages"), QStringLiteral("results"),
                                       QStringLiteral("schema"), QStringLiteral("params"),   QStringLiteral("versions")};
  return isNotebook ? notebook : query;
}

// Makes the map hold exactly `entries`, each key notified once it changed.
template <typename T>
void replaceEntries(WendriftKit::ObservableMap<QString, T>& map, const QHash<QString, T>& entries) {
  QStringList gone;
  for (const auto& [key, value] : map.entries()) {
    if (!entries.contains(key)) gone.append(key);
  }
  for (const auto& key : gone) map.remove(key);
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) map.set(it.key(), it.value());
}

}  // namespace

TabViewStateService::TabViewStateService(WendriftKit::Clock& clock, ChangePersisting& persisting,
                                         WendriftKit::Observable<double>& sidebarWidth,
                                         std::function<void(const QString& tabID)> toggleNotebookConsole)
    : m_clock(clock),
      m_persisting(persisting),
      m_sidebarWidth(sidebarWidth),
      m_toggleNotebookConsole(std::move(toggleNotebookConsole)) {}

void TabViewStateService::setBottomOpen(bool open, const QString& tabID) {
  if (!bottomOpenByTab.set(tabID, open)) return;
  m_persisting.persistChange(Persist::TabViewState{tabID});
}

void TabViewStateService::setBottomSection(const QString& section, const QString& tabID) {
  if (!bottomSectionByTab.set(tabID, section)) return;
  m_persisting.persistChange(Persist::TabViewState{tabID});
}

void TabViewStateService::setBottomHeight(double height, const QString& tabID) {
  if (!bottomHeightByTab.set(tabID, height)) return;
  scheduleViewStateSave(tabID);
}

void TabViewStateService::setAssistantWidth(double width, const QString& tabID) {
  if (!assistantWidthByTab.set(tabID, width)) return;
  scheduleViewStateSave(tabID);
}

void TabViewStateService::scheduleViewStateSave(const QString& tabID) {
  auto& task = m_viewStateSaveTasks[tabID];
  if (!task) task = std::make_unique<WendriftKit::Debouncer>(m_clock, kViewStateDelay);
  // The debouncer belongs to the service: a service that goes away drops the pending save with it.
  task->schedule([this, tabID] { m_persisting.persistChange(Persist::TabViewState{tabID}); });
}

bool TabViewStateService::viewStateSavePending(const QString& tabID) const {
  const auto it = m_viewStateSaveTasks.find(tabID);
  return it != m_viewStateSaveTasks.end() && it->second->isPending();
}

void TabViewStateService::toggleBottomPanel(const QString& tabID, bool isNotebook) {
  if (isNotebook) {
    if (m_toggleNotebookConsole) m_toggleNotebookConsole(tabID);
    return;
  }
  setBottomOpen(!bottomOpenByTab.value(tabID, true), tabID);
}

void TabViewStateService::cycleBottomSection(const QString& tabID, int step, bool isNotebook) {
  const QStringList& order = sectionOrder(isNotebook);
  const QString assumed = isNotebook ? QStringLiteral("messages") : QStringLiteral("results");
  const QString* stored = bottomSectionByTab.find(tabID);
  const qsizetype index = std::max<qsizetype>(0, order.indexOf(stored ? *stored : assumed));
  const qsizetype count = order.size();
  setBottomSection(order[((index + step) % count + count) % count], tabID);
}

void TabViewStateService::setSidebarWidth(double width) {
  if (!m_sidebarWidth.set(width)) return;
  if (!m_sidebarSaveTask) m_sidebarSaveTask = std::make_unique<WendriftKit::Debouncer>(m_clock, kViewStateDelay);
  m_sidebarSaveTask->schedule([this] { m_persisting.persistChange(Persist::AppMeta{}); });
}

bool TabViewStateService::sidebarSavePending() const { return m_sidebarSaveTask && m_sidebarSaveTask->isPending(); }

void TabViewStateService::showDocumentToast(const QString& tabID, const QString& text, const QString& systemImage) {
  // Its own sequence: the banner removes a shown toast, and the next must still be newer.
  const int token = ++m_toastTokenSeq[tabID];
  documentToastByTab.set(tabID, DocumentToastInfo{text, systemImage, token});
}

void TabViewStateService::restoreViewState(const QHash<QString, double>& widths, const QHash<QString, double>& heights,
                                           const QHash<QString, bool>& open,
                                           const QHash<QString, QString>& sections) {
  replaceEntries(assistantWidthByTab, widths);
  replaceEntries(bottomHeightByTab, heights);
  replaceEntries(bottomOpenByTab, open);
  replaceEntries(bottomSectionByTab, sections);
}

void TabViewStateService::forgetTab(const QString& tabID) {
  assistantWidthByTab.remove(tabID);
  bottomHeightByTab.remove(tabID);
  bottomOpenByTab.remove(tabID);
  bottomSectionByTab.remove(tabID);
  documentToastByTab.remove(tabID);
  m_viewStateSaveTasks.erase(tabID);
  // The toast sequence stays: a banner still counting down an older toast must not mistake a
  // later one for it.
}

}  // namespace Wendrift
