#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Debouncer.h>
#include <WendriftKit/Observable.h>

#include "shell/windows/WindowRecord.h"
#include "shell/windows/WindowState.h"
#include "store/PersistChange.h"

namespace Wendrift {

// The registry of open windows, the key window, which window owns each document tab, and the
// saved window layout: the records waiting for their windows at launch and the debounced save.
//
// Threads: main thread only.
//
// Built over the clock of the layout save, the `ChangePersisting` its writes go through, the
// model's active profile and active tab per profile (a focused window's choice becomes the
// model's), the settings a new window starts from (sidebar hidden and width, assistant pin), and
// two hooks into the model: a window's active tab, and whether a tab has run sessions (a document
// that runs keeps its owner).
class WindowsService final : public QObject {
 public:
  struct Links {
    const WendriftKit::Observable<QString>& activeProfileID;
    WendriftKit::Observable<QHash<QString, QString>>& activeTabByProfile;
    const WendriftKit::Observable<bool>& sidebarHidden;
    const WendriftKit::Observable<double>& sidebarWidth;
    const WendriftKit::Observable<bool>& assistantPinned;
    std::function<std::optional<QString>(const WindowState* window)> activeTabID;
    std::function<bool(const QString& tabID)> tabHasRunSessions;
  };

  WindowsService(WendriftKit::Clock& clock, ChangePersisting& persisting, Links links);
  WindowsService(const WindowsService&) = delete;
  WindowsService& operator=(const WindowsService&) = delete;

  // Registered windows in registration order, the key window's, and one owner per document tab.
  QList<QPointer<WindowState>> windowStates;
  QPointer<WindowState> focusedWindowState;
  WendriftKit::Observable<QHash<QString, QUuid>> documentOwnerByTab;
  QList<WindowRecord> pendingWindowRestores;
  int windowRestoreCount = 0;
  bool didKickoffWindowRestore = false;
  void registerWindow(WindowState& window);
  void unregisterWindow(WindowState& window);
  void focusWindow(WindowState& window);
  // Part of the model's setActiveTab: the focused window's own entry and the ownership it moves.
  void setFocusedWindowActiveTab(const QString& tabID, const QString& profileID);
  bool isDocumentOwner(const QString& tabID, const WindowState& window) const;
  void claimDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window);
  void releaseDocumentOwnership(const std::optional<QString>& tabID, const WindowState& window);
  void releaseAllDocumentOwnership(const WindowState& window);
  bool takeDocumentOwnership(const QString& tabID, const WindowState& window);
  void loadPendingWindowRestores(const std::optional<QString>& json);
  // Writes the layout 0.4 s after the last request, once the saved windows are all restored.
  void scheduleWindowLayoutSave();
  // The quit: writes the layout of the windows open now; no layout save runs after.
  void saveWindowLayoutForQuit();
  bool windowLayoutSavePending() const { return m_windowLayoutSave && m_windowLayoutSave->isPending(); }

  // Called as the assistant panel is about to open, close or change its pin, so that the shell
  // can hold the panes still while it slides; none set: nothing to hold.
  std::function<void()> onAssistantPanelMove;
  void announceAssistantPanelMove() const {
    if (onAssistantPanelMove) onAssistantPanelMove();
  }

 private:
  void writeWindowLayout();

  WendriftKit::Clock& m_clock;
  ChangePersisting& m_persisting;
  Links m_links;
  std::unique_ptr<WendriftKit::Debouncer> m_windowLayoutSave;
  bool m_windowLayoutFrozen = false;
};

}  // namespace Wendrift
