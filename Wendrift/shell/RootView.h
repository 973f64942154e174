#pragma once

#include <QPointer>
#include <QWidget>

#include "shell/MenuContext.h"
#include "ui/RoundedPanel.h"

class QLabel;

namespace Wendrift {

class AppModel;
class CenteredPanelController;
class MainRouter;
class SaveFailureDialog;
class WindowState;

// The sidebar's place until the sidebar is built: its pane at the window's sidebar width.
class SidebarPlaceholder : public RoundedPanel {
  Q_OBJECT
 public:
  explicit SidebarPlaceholder(WindowState& window, QWidget* parent = nullptr);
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
  MainRouter* router() const { return m_router; }
  QWidget* mainRow() const { return m_mainRow; }
  SaveFailureDialog* saveFailureDialog() const { return m_saveDialog; }
  bool isShowingDiskRecovery() const { return m_diskSheet != nullptr; }

  // True while a modal layer covers the window; no window shortcut acts then.
  bool isBlocked() const;
  // The actions the menus and the window's shortcuts reach, for this window now.
  MenuContext menuContext();
  void toggleSidebar(bool hidden);

 Q_SIGNALS:
  // A layer appeared or went: the window refreshes what its actions may do.
  void blockingChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateSaveFailure();
  void updateKeychainWarning();
  void showDiskRecovery(bool shown);
  void setBlurred(bool blurred);

  AppModel& m_model;
  std::function<void()> m_quit;
  WindowState* m_windowState;
  QWidget* m_mainRow;
  SidebarPlaceholder* m_sidebar;
  MainRouter* m_router;
  QLabel* m_blurStill = nullptr;
  CenteredPanelController* m_saveLayer;
  CenteredPanelController* m_alertLayer;
  QPointer<SaveFailureDialog> m_saveDialog;
  QWidget* m_diskSheet = nullptr;
};

}  // namespace Wendrift
