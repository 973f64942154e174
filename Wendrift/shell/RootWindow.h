#pragma once

#include <QList>
#include <QMainWindow>

#include <functional>

class QMenu;
class QMenuBar;

namespace Wendrift {

class AppModel;
class AppShell;
class RootView;

// One window of the application: a native title bar over its RootView, its own menu bar over
// the view's menu context, and the hidden shortcuts. Main thread only.
class RootWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr QSize kDefaultSize{1380, 884};
  RootWindow(AppModel& model, AppShell& shell, QWidget* parent = nullptr);
  ~RootWindow() override;
  RootView* rootView() const { return m_root; }
  // The window's action with that text (menu items and hidden shortcuts), for tests.
  QAction* action(const QString& text) const;
  // Enables each action for what the window can do now.
  void refreshActions();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildMenus();
  // The menus in the bar's order, and the shortcuts that have no menu item.
  QMenu* buildFileMenu(QMenuBar* bar, const std::function<bool()>& free);
  QMenu* buildEditMenu(QMenuBar* bar, const std::function<bool()>& free);
  QMenu* buildViewMenu(QMenuBar* bar);
  QMenu* buildRunMenu(QMenuBar* bar);
  void addHiddenShortcuts(const std::function<bool()>& free);
  QMenu* buildHelpMenu(QMenuBar* bar, const std::function<bool()>& free);
  QAction* add(class QMenu* menu, const QString& text, const QKeySequence& key, std::function<void()> run,
               std::function<bool()> enabled);
  AppModel& m_model;
  AppShell& m_shell;
  RootView* m_root;
  struct Item {
    QAction* action;
    std::function<bool()> enabled;
  };
  QList<Item> m_items;
  bool m_registered = false;
  bool m_refreshQueued = false;
  void frameChanged();
};

// The frame a restored window opens at: moved into reach of the screens; on Wayland, which hides
// positions, only the size.
QRect restoredFrame(const QRect& saved);

}  // namespace Wendrift
