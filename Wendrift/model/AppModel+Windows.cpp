// The model's operations over the windows: a window's active tab, tab cycling and the
// assistant's show and pin. The window registry itself is the WindowsService.
#include <WendriftKit/LoggingParts.h>

#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

// The window's entry for the profile; none when it has none.
std::optional<QString> windowEntry(const WindowState& window, const QString& profileID) {
  const auto& map = window.activeTabByProfile.get();
  const auto it = map.constFind(profileID);
  if (it == map.cend()) return std::nullopt;
  return *it;
}

}  // namespace

std::optional<QString> AppModel::activeTabID(const WindowState* window) const {
  if (!window) return activeTabID();
  const QString profile = activeProfileID.get();
  if (const auto own = windowEntry(*window, profile)) {
    if (own->isEmpty()) return std::nullopt;
    return *own;
  }
  const auto& map = activeTabByProfile.get();
  const auto it = map.constFind(profile);
  if (it == map.cend() || it->isEmpty()) return std::nullopt;
  return *it;
}

std::optional<SessionTab> AppModel::activeTab(const WindowState* window) const {
  const auto id = activeTabID(window);
  if (!id) return std::nullopt;
  // Looked up in place: the shell asks on every refresh and menu check.
  for (const auto& tab : activeProfileTabs()) {
    if (tab.id == *id) return tab;
  }
  return std::nullopt;
}

void AppModel::selectAdjacentTab(int offset) {
  // Documents only: settings, schema and the other tool tabs, and empty queries, are stepped over.
  const QList<SessionTab> list = nonEmptyDocumentTabs();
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
  if (!window) window = windowsService().focusedWindowState.data();
  if (profileID(tabID) == QStringLiteral("mcp")) return false;
  if (window && window->assistantPinned.get()) return true;
  const auto found = tab(tabID);
  return found && found->assistantOpen;
}

void AppModel::setAssistantShown(bool shown, const QString& tabID, WindowState* window) {
  WendriftKit::emitSignpostEvent("assistant", shown ? QStringLiteral("open") : QStringLiteral("close"));
  windowsService().announceAssistantPanelMove();
  if (!window) window = windowsService().focusedWindowState.data();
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

void AppModel::setAssistantPinned(bool pinned, WindowState* window) {
  windowsService().announceAssistantPanelMove();
  if (window) window->assistantPinned.set(pinned);
  if (m_settingsService->assistantPinned.set(pinned)) persistChange(Persist::AppMeta{});
  windowsService().scheduleWindowLayoutSave();
}

}  // namespace Wendrift
