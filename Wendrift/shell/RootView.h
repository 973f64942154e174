#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "records/SessionTab.h"
#include "onboarding/MascotViews.h"
#include "onboarding/OnboardingOverlay.h"
#include "shell/MenuContext.h"
#include "ui/RoundedPanel.h"

class QLabel;

namespace Wendrift {

class AppModel;
class CenteredPanelController;
class GlobalSearchPalette;
class MainRouter;
class SaveFailureDialog;
class WindowState;

// The sidebar's pane: a rounded panel at the window's sidebar width that holds the sidebar view.
class SidebarPane : public RoundedPanel {
  Q_OBJECT
 public:
  explicit SidebarPane(WindowState& window, QWidget* parent = nullptr);
  static constexpr int kRowPitch = 35;
};

// The root view of a window: the sidebar and the routed content in one row over `bodyBg`, and
// over them the window's blocking layers (the save-failure dialog with its disk sheet, the kit's
// alerts). It owns the window's WindowState and publishes its menu context. Main thread only.
class RootView : public QWidget {
  Q_OBJECT
 public:
  RootView(AppModel& model, std::function<void()> quit, QWidget* parent = nullptr);
  ~RootView() override;

  WindowState& windowState() const { return *m_windowState; }
  // Null until the content is made: at once, except behind the launch splash.
  MainRouter* router() const { return m_router; }
  QWidget* mainRow() const { return m_mainRow; }
  SaveFailureDialog* saveFailureDialog() const { return m_saveDialog; }
  bool isShowingDiskRecovery() const { return m_diskSheet != nullptr; }

  // True while a modal layer or popup covers the window; no window shortcut acts then.
  bool isBlocked() const;
  // True while a layer other than the search palette covers the window (the palette's own
  // shortcut still closes it).
  bool isBlockedBeyondSearch() const;
  // The actions the menus and the window's shortcuts reach, for this window now.
  MenuContext menuContext();
  void toggleSidebar(bool hidden);

  // The assistant counts as shown when the window's active tab is a document outside the
  // agents' profile and the window pins the assistant or the tab has it open.
  bool isAssistantVisible() const;
  // The window's least width: the sidebar's room (16 hidden, its width + 24 shown), the
  // document's 560 and, with the assistant shown, its 300 + 8. The least height is 700.
  static int minimumWindowWidth(bool sidebarHidden, double sidebarWidth, bool assistantVisible);
  static constexpr int kMinimumWindowHeight = 700;

  // With the sidebar hidden, a 6-point strip along the left edge brings it in as a flyout over
  // the content; the flyout goes once the pointer leaves it while none of its popups is open, and
  // its own hide control pins the sidebar again.
  bool sidebarFlyout() const { return m_sidebarFlyout; }
  void setSidebarFlyout(bool shown);
  void closeSidebarFlyoutIfIdle();
  QWidget* sidebarHoverStrip() const { return m_hoverStrip; }
  QWidget* sidebarFlyoutPane() const { return m_flyoutPane; }

  // The search palette of this window.
  bool searchOpen() const { return m_searchOpen; }
  void setSearchOpen(bool open);
  GlobalSearchPalette* searchPalette() const;
  // The parameter palette of this window (its panel comes with the parameter views).
  bool paramPaletteOpen() const { return m_paramPaletteOpen; }
  void setParamPaletteOpen(bool open);

  // Asks to delete the window's active tab: a document tab waits for the confirmation, any
  // other kind is left alone.
  void requestDeleteActiveTab();
  // The confirmation's "Delete": the tab goes to the trash in a task nothing waits for.
  void confirmDeleteTab(const SessionTab& tab);
  const std::optional<SessionTab>& tabPendingDelete() const { return m_tabPendingDelete; }
  // Steps the bottom-panel section of the window's active document.
  void cycleToolPanelSection(int step);
  // The window-wide modal layer (alerts, sheets, the delete confirmation), for tests.
  CenteredPanelController* modalLayer() const { return m_alertLayer; }

  // The launch splash covers the first window of the process for about a second.
  static void setShowsLaunchSplash(bool shows);
  LaunchSplash* launchSplash() const { return m_splash; }

 Q_SIGNALS:
  // A layer appeared or went: the window refreshes what its actions may do.
  void blockingChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The sidebar, its resize handle and the router, once.
  void buildMainRow();
  bool hasPresentedLayer() const;
  void updateSaveFailure();
  // Shows the first pending modal request, in attach order, when the layer is free.
  void updateModals();
  void closeModal();
  void updateOnboarding();
  void showModal(int kind, QWidget* content, double width, bool modalFrame);
  void showDiskRecovery(bool shown);
  void setBlurred(bool blurred);
  // Makes the blurred still of the content again, or marks it to be made once the launch's cover
  // fades.
  void refreshBlurStill();
  // Applies the window's and the document area's least sizes for the state now.
  void updateMinimumSize();
  // Shows the hover strip and the flyout as the sidebar's state asks, at the row's height.
  void placeSidebarFlyout();
  bool eventFilter(QObject* watched, QEvent* event) override;

  AppModel& m_model;
  std::function<void()> m_quit;
  WindowState* m_windowState;
  QWidget* m_mainRow;
  SidebarPane* m_sidebar = nullptr;
  QWidget* m_hoverStrip = nullptr;
  SidebarPane* m_flyoutPane = nullptr;
  bool m_sidebarFlyout = false;
  MainRouter* m_router = nullptr;
  QLabel* m_blurStill = nullptr;
  bool m_blurRefreshQueued = false;
  // The still is to be made once the launch's cover fades.
  bool m_blurStillPending = false;
  CenteredPanelController* m_saveLayer;
  CenteredPanelController* m_alertLayer;
  QPointer<SaveFailureDialog> m_saveDialog;
  QWidget* m_diskSheet = nullptr;
  CenteredPanelController* m_searchLayer;
  CenteredPanelController* m_paramLayer;
  bool m_searchOpen = false;
  bool m_paramPaletteOpen = false;
  std::optional<SessionTab> m_tabPendingDelete;
  // Which modal request the window-wide layer shows now (0: none, or the disk sheet).
  int m_shownModal = 0;
  QPointer<LaunchSplash> m_splash;
  class OnboardingOverlay* m_onboarding = nullptr;
};

}  // namespace Wendrift
