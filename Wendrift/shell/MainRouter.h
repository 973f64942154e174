#pragma once

#include <QStackedWidget>
#include <QWidget>

namespace Wendrift {

class AppModel;
class NothingOpenView;
class TabSwitcher;
class WindowState;

// The content area of a window: the active tab's kind picks the view; with no active tab the
// empty state shows in a page card. Main thread only.
class MainRouter : public QStackedWidget {
  Q_OBJECT
 public:
  MainRouter(AppModel& model, WindowState& window, QWidget* parent = nullptr);
  NothingOpenView* nothingOpenView() const { return m_nothingOpen; }
  TabSwitcher* tabSwitcher() const { return m_switcher; }
  // Shows the window's active tab, or the empty state, and has the active document's outputs
  // rebuilt from its results file when they are not in memory (after a launch, an eviction or a
  // compaction).
  void refresh();

 private:
  void hydrateActiveTab();
  AppModel& m_model;
  WindowState& m_window;
  QWidget* m_emptyCard;
  NothingOpenView* m_nothingOpen;
  TabSwitcher* m_switcher;
};

// The page card that page views sit in: the kit's rounded panel over `panelBg`, `content` in it.
QWidget* makePageCard(QWidget* content);


}  // namespace Wendrift
