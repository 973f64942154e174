#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace Wendrift {

class EditorFindController;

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

}  // namespace Wendrift
