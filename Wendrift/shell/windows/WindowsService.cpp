// The window registry, document ownership and the saved window layout.
#include "shell/windows/WindowsService.h"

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

WindowsService::WindowsService(WendriftKit::Clock& clock, ChangePersisting& persisting, Links links)
    : m_clock(clock), m_persisting(persisting), m_links(std::move(links)) {}

void WindowsService::setFocusedWindowActiveTab(const QString& tabID, const QString& profileID) {
  WindowState* focused = focusedWindowState.data();
  if (!focused) return;
  const auto previous = entry(*focused, profileID);
  focused->activeTabByProfile.modify([&](QHash<QString, QString>& map) { map.insert(profileID, tabID); });
  if (profileID == m_links.activeProfileID.get()) {
    if (!previous) {
      claimDocumentOwnership(tabID, *focused);
    } else if (*previous != tabID) {
      releaseDocumentOwnership(*previous, *focused);
      claimDocumentOwnership(tabID, *focused);
    }
  }
  scheduleWindowLayoutSave();
}

void WindowsService::registerWindow(WindowState& window) {
  for (const auto& state : windowStates) {
    if (state && state->id == window.id) return;
  }
  window.activeTabByProfile.set(m_links.activeTabByProfile.get());
  window.sidebarHidden.set(m_links.sidebarHidden.get());
  window.sidebarWidth.set(m_links.sidebarWidth.get());
  window.assistantPinned.set(m_links.assistantPinned.get());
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
  claimDocumentOwnership(m_links.activeTabID(&window), window);
  scheduleWindowLayoutSave();
}

void WindowsService::unregisterWindow(WindowState& window) {
  const QUuid id = window.id;
  windowStates.removeIf([&](const QPointer<WindowState>& state) { return !state || state->id == id; });
  releaseAllDocumentOwnership(window);
  if (!focusedWindowState || focusedWindowState->id == id) {
    focusedWindowState = windowStates.isEmpty() ? nullptr : windowStates.first();
  }
  scheduleWindowLayoutSave();
}

void WindowsService::focusWindow(WindowState& window) {
  focusedWindowState = &window;
  const QString profile = m_links.activeProfileID.get();
  const auto tab = entry(window, profile);
  if (!tab) return;
  auto& activeTabByProfile = m_links.activeTabByProfile;
  if (activeTabByProfile->value(profile) == *tab && activeTabByProfile->contains(profile)) return;
  activeTabByProfile.modify([&](QHash<QString, QString>& map) { map.insert(profile, *tab); });
  m_persisting.persistChange(Persist::ActiveTab{profile});
}

bool WindowsService::isDocumentOwner(const QString& tabID, const WindowState& window) const {
  const auto& owners = documentOwnerByTab.get();
  const auto it = owners.constFind(tabID);
  return it == owners.cend() || *it == window.id;
}

void WindowsService::claimDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window) {
  if (!tabID || tabID->isEmpty() || documentOwnerByTab->contains(*tabID)) return;
  documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.insert(*tabID, window.id); });
}

void WindowsService::releaseDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window) {
  if (!tabID || documentOwnerByTab->value(*tabID) != window.id || !documentOwnerByTab->contains(*tabID)) return;
  const QString profile = m_links.activeProfileID.get();
  for (const auto& state : windowStates) {
    if (state && state->id != window.id && entry(*state, profile) == *tabID) {
      documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.insert(*tabID, state->id); });
      return;
    }
  }
  documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.remove(*tabID); });
}

void WindowsService::releaseAllDocumentOwnership(const WindowState& window) {
  const auto snapshot = documentOwnerByTab.get();
  const QString profile = m_links.activeProfileID.get();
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

bool WindowsService::takeDocumentOwnership(const QString& tabID, const WindowState& window) {
  if (m_links.tabHasRunSessions(tabID)) return false;
  documentOwnerByTab.modify([&](QHash<QString, QUuid>& owners) { owners.insert(tabID, window.id); });
  return true;
}

void WindowsService::loadPendingWindowRestores(const std::optional<QString>& json) {
  if (!json) return;
  const auto records = WindowRecord::decodeList(*json);
  if (!records || records->isEmpty()) return;
  pendingWindowRestores = *records;
  windowRestoreCount = int(records->size());
}

void WindowsService::scheduleWindowLayoutSave() {
  // Nothing is saved before the first window started the restore, while saved records wait for
  // their windows (a half-restored set would overwrite the layout), or once the quit has begun.
  if (m_windowLayoutFrozen || !didKickoffWindowRestore || !pendingWindowRestores.isEmpty()) return;
  if (!m_windowLayoutSave) m_windowLayoutSave = std::make_unique<WendriftKit::Debouncer>(m_clock, kWindowLayoutDelay);
  QPointer<WindowsService> self(this);
  m_windowLayoutSave->schedule([self] {
    if (self) self->writeWindowLayout();
  });
}

void WindowsService::writeWindowLayout() {
  QList<WindowRecord> records;
  for (const auto& state : windowStates) {
    if (state) records.append(WindowRecord::of(*state));
  }
  m_persisting.persistChange(Persist::WindowLayout{WindowRecord::encodeList(records)});
}

void WindowsService::saveWindowLayoutForQuit() {
  if (m_windowLayoutFrozen) return;
  if (m_windowLayoutSave) m_windowLayoutSave->cancel();
  // A quit during the restore keeps the saved layout as it was.
  if (didKickoffWindowRestore && pendingWindowRestores.isEmpty() && !windowStates.isEmpty()) writeWindowLayout();
  m_windowLayoutFrozen = true;
}

}  // namespace Wendrift
