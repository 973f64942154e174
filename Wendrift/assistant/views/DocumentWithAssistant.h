#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <WendriftKit/Task.h>

namespace Wendrift {

class AppModel;
class ChatPanelView;
class ResizeHandle;
class WindowState;

// A query or notebook tab: the document on the left and, while the assistant shows for the tab in
// this window, a drag handle and the tab's chat panel on the right. The panel's width is the tab's
// stored width (372 when none), never wider than the room the document leaves. Main thread only.
class DocumentWithAssistant : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kChatMinWidth = 300;
  static constexpr double kEditorMinWidth = 560;
  static constexpr double kHandleWidth = 8;
  static constexpr double kDefaultChatWidth = 372;

  // Takes `editor` over; `window` may be null (the focused window decides).
  DocumentWithAssistant(AppModel& model, QString tabID, WindowState* window, QWidget* editor, QWidget* parent = nullptr);

  // The widest the panel may be in a view `viewWidth` wide.
  static double largestChatWidth(double viewWidth);
  // The panel width for a stored width (none: 372) in a view `viewWidth` wide, in whole points.
  static double shownChatWidth(std::optional<double> stored, double viewWidth);
  // A dragged width as stored: rounded to the nearest whole point, halves away from zero.
  static double storedDragWidth(double dragged);

  bool isShown() const;
  ChatPanelView* panel() const { return m_panel; }
  QWidget* editor() const { return m_editor; }
  // How far the panel's entrance has come, eased: 0 just shown, 1 in place (also when it came in
  // without one). It slides in from the trailing edge while fading in, over 0.18 s of the kit's clock.
  double entranceProgress() const { return m_entrance; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  std::optional<double> storedWidth() const;
  void placePanel();
  static WendriftKit::Task<void> enter(QPointer<DocumentWithAssistant> self);

  AppModel& m_model;
  QString m_tabID;
  QPointer<WindowState> m_window;
  QWidget* m_editor;
  ResizeHandle* m_handle = nullptr;
  ChatPanelView* m_panel = nullptr;
  // The panel's place in the row, as wide as the entrance has come.
  QWidget* m_slot = nullptr;
  double m_entrance = 1;
  WendriftKit::ScopedTask m_entering;
  bool m_built = false;
  bool m_refreshQueued = false;
};

}  // namespace Wendrift
