#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace Wendrift {

class EditorFindController;
class OpacityFade;

// The floating find bar of a query or notebook tab: field, ".*" and "Aa" toggles, the counter
// ("3/12") and next, previous and close. Everything it shows comes from the controller and
// everything it does is a call into it. The document views place it and show it while the
// controller is visible.
//
// Threads: main thread only.
class EditorFindBar final : public QWidget {
  Q_OBJECT
 public:
  explicit EditorFindBar(EditorFindController* find, QWidget* parent = nullptr);

  QLineEdit* field() const { return m_field; }
  QString counterText() const;
  QToolButton* nextButton() const { return m_next; }
  QToolButton* previousButton() const { return m_previous; }
  QToolButton* regexToggle() const { return m_regex; }

  // "current/total".
  static QString counter(int current, int total);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void scheduleRefresh();

  QPointer<EditorFindController> m_find;
  QLineEdit* m_field;
  QToolButton* m_regex;
  QToolButton* m_case;
  QLabel* m_counter;
  QToolButton* m_next;
  QToolButton* m_previous;
  QToolButton* m_close;
  bool m_refreshQueued = false;
};

// The find bar of a document tab laid over its content: while the controller is visible the bar
// stands in the host's top trailing corner (10 points from the top, 14 from the trailing edge),
// its field takes the keyboard focus when it opens and gives it back to the host when it closes
// with the focus in it. It comes down from the host's top edge fading in, and goes back up fading
// out (kMotionMs, ease in and out); the focus moves at the start of either, and a bar on its way
// out takes no clicks. The query view lays it over its editor; the notebook view lays it over
// its cell list.
//
// Threads: main thread only.
class EditorFindOverlay final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTopInset = 10;
  static constexpr int kTrailingInset = 14;
  static constexpr int kMotionMs = 200;

  EditorFindOverlay(EditorFindController* find, QWidget* host);

  EditorFindBar* bar() const { return m_bar; }
  // The bar's drop shadow, a sibling under it that lets the pointer through to the editor.
  QWidget* shadow() const { return m_shadow; }
  // Where the bar is going: true while shown or coming in.
  bool shown() const;
  // The bar's rectangle in a host of `host` size, for a bar of `bar` size, at `level` of its
  // entrance (0 just above the host's top edge, 1 in place).
  static QRect placement(QSize host, QSize bar, double level = 1);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  void place();

  QPointer<EditorFindController> m_find;
  QWidget* m_host;
  EditorFindBar* m_bar;
  QWidget* m_shadow;
  OpacityFade* m_fade;
};

}  // namespace Wendrift
