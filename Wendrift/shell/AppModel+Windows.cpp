// The window registry of the model, document ownership and the saved window layout.
#include <QJsonDocument>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "shell/windows/WindowState.h"
#include "store/PersistChange.h"
#include "ui/PanelResizeState.h"

namespace Wendrift {

namespace {

constexpr auto kWindowLayoutDelay = std::chrono::milliseconds(400);

// The window's entry for the profile; none when it has none.
std::optional<QString> entry(const WindowState& window, const QString& profileID) {
  const auto& map = window.activeTabByProfile.get();
  const auto it = map.constFind(profileID);
  if (it == map.cend()) return std::nullopt;
  return *it;
}

}  // namespace

// Part of setActiveTab: the focused window's own entry and the ownership it moves.
void setFocusedWindowActiveTab(AppModel& model, const QString& tabID, const QString& profileID) {
  WindowState* focused = model.focusedWindowState.data();
  if (!focused) return;
  const auto previous = entry(*focused, profileID);
  focused->activeTabByProfile.modify([&](QHash<QString, QString>& map) { map.insert(profileID, tabID); });
  if (profileID == model.activeProfileID.get()) {
    if (!previous) {
      model.claimDocumentOwnership(tabID, *focused);
    } else if (*previous != tabID) {
      model.releaseDocumentOwnership(*previous, *focused);
      model.claimDocumentOwnership(tabID, *focused);
    }
  }
  model.scheduleWindowLayoutSave();
}

void AppModel::registerWindow(WindowState& window) {
  for (const auto& state : windowStates) {
    if (state && state->id == window.id) return;
  }
  window.activeTabByProfile.set(activeTabByProfile.get());
  window.sidebarHidden.set(m_settingsService->sidebarHidden.get());
  window.sidebarWidth.set(m_settingsService->sidebarWidth.get());
  window.assistantPinned.set(m_settingsService->assistantPinned.get());
  if (!pendingWindowRestores.isEmpty()) {
    const WindowRecord record = pendingWindowRestores.takeFirst();
    window.activeTabByProfile.set(record.tabByProfile);
    window.sidebarHidden.set(record.sidebarHidden);
    window.sidebarWidth.set(record.sidebarWidth);
    window.assistantPinned.set(record.assistantPinned);
    if (record.w > 0 && record.h > 0) {
      window.frame = QRect(int(record.x), int(record.y), int(record.w), int(record.h));
    }
  }
  windowStates.append(&window);
  if (!focusedWindowState) focusedWindowState = &window;
  claimDocumentOwnership(activeTabID(&window), window);
  scheduleWindowLayoutSave();
}

void AppModel::unregisterWindow(WindowState& window) {
  const QUuid id = window.id;
  windowStates.removeIf([&](const QPointer<WindowState>& state) { return !state || state->id == id; });
  releaseAllDocumentOwnership(window);
  if (!focusedWindowState || focusedWindowState->id == id) {
    focusedWindowState = windowStates.isEmpty() ? nullptr : windowStates.first();
  }
  scheduleWindowLayoutSave();
}

void AppModel::focusWindow(WindowState& window) {
  focusedWindowState = &window;
  const QString profile = activeProfileID.get();
  const auto tab = entry(window, profile);
  if (!tab) return;
  if (activeTabByProfile->value(profile) == *tab && activeTabByProfile->contains(profile)) return;
  activeTabByProfile.modify([&](QHash<QString, QString>& map) { map.insert(profile, *tab); });
  persistChange(Persist::ActiveTab{profile});
}

std::optional<QString> AppModel::activeTabID(const WindowState* window) const {
  if (!window) return activeTabID();
  const QString profile = activeProfileID.get();
  if (const auto own = entry(*window, profile)) {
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

bool AppModel::isDocumentOwner(const QString& tabID, const WindowState& window) const {
  const auto& owners = documentOwnerByTab.get();
  const auto it = owners.constFind(tabID);
  return it == owners.cend() || *it == window.id;
}

void AppModel::claimDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window) {
  if (!tabID || tabID->isEmpty() || documentOwnerByTab->contains(*tabID)) return;
  documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.insert(*tabID, window.id); });
}

void AppModel::releaseDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window) {
  if (!tabID || documentOwnerByTab->value(*tabID) != window.id || !documentOwnerByTab->contains(*tabID)) return;
  const QString profile = activeProfileID.get();
  for (const auto& state : windowStates) {
    if (state && state->id != window.id && entry(*state, profile) == *tabID) {
      documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.insert(*tabID, state->id); });
      return;
    }
  }
  documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.remove(*tabID); });
}

void AppModel::releaseAllDocumentOwnership(const WindowState& window) {
  const auto snapshot = documentOwnerByTab.get();
  const QString profile = activeProfileID.get();
  auto owners = snapshot;
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
    if (it.value() != window.id) continue;
    owners.remove(it.key());
    for (const auto& state : windowStates) {
      if (state && entry(*state, profile) == it.key()) {
        owners.insert(it.key(), state->id);
        break;
      }
    }
  }
  documentOwnerByTab.set(owners);
}

bool AppModel::takeDocumentOwnership(const QString& tabID, const WindowState& window) {
  if (!documentStore().sessionsForTab(tabID).isEmpty()) return false;
  documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.insert(tabID, window.id); });
  return true;
}

void AppModel::loadPendingWindowRestores(const std::optional<QString>& json) {
  if (!json) return;
  const auto records = WindowRecord::decodeList(*json);
  if (!records || records->isEmpty()) return;
  pendingWindowRestores = *records;
  windowRestoreCount = int(records->size());
}

void AppModel::scheduleWindowLayoutSave() {
  // Nothing is saved before the first window started the restore, while saved records wait for
  // their windows (a half-restored set would overwrite the layout), or once the quit has begun.
  if (m_windowLayoutFrozen || !didKickoffWindowRestore || !pendingWindowRestores.isEmpty()) return;
  if (!m_windowLayoutSave) m_windowLayoutSave = std::make_unique<WendriftKit::Debouncer>(clock(), kWindowLayoutDelay);
  QPointer<AppModel> self(this);
  m_windowLayoutSave->schedule([self] {
    if (self) self->writeWindowLayout();
  });
}

void AppModel::writeWindowLayout() {
  QList<WindowRecord> records;
  for (const auto& state : windowStates) {
    if (state) records.append(WindowRecord::of(*state));
  }
  persistChange(Persist::WindowLayout{WindowRecord::encodeList(records)});
}

void AppModel::saveWindowLayoutForQuit() {
  if (m_windowLayoutFrozen) return;
  if (m_windowLayoutSave) m_windowLayoutSave->cancel();
  // A quit during the restore keeps the saved layout as it was.
  if (didKickoffWindowRestore && pendingWindowRestores.isEmpty() && !windowStates.isEmpty()) writeWindowLayout();
  m_windowLayoutFrozen = true;
}

void AppModel::setAssistantPinned(bool pinned, WindowState* window) {
  PanelResizeState::shared().freezeForExternalResize(0.18);
  if (window) window->assistantPinned.set(pinned);
  if (m_settingsService->assistantPinned.set(pinned)) persistChange(Persist::AppMeta{});
  scheduleWindowLayoutSave();
}

}  // namespace Wendrift
