#pragma once
#include <QFont>
#include <QHash>
#include <QList>
#include <QStaticText>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Wendrift {

class SQLEditor;

// The line numbers of an editor, in its left viewport margin, with a run button beside the
// first line of each statement; while a statement runs its button stops the run and the others
// are dimmed and inert. Numbers come from the visible blocks (block number + 1), so nothing is
// rebuilt per edit. The geometry and hit rules are the static functions below.
//
// Threads: main thread only.
class LineNumberRuler final : public QWidget {
  Q_OBJECT
 public:
  enum class ButtonState { idle, running, dimmed };
  enum class ClickAction { none, run, stop, swallow };
  struct Button {
    QRectF rect;
    int statement = 0;  // 1-based
  };

  explicit LineNumberRuler(SQLEditor* editor);

  std::vector<std::int64_t> statementLines;
  std::optional<int> runningStatementIndex;
  bool isRunning = false;
  std::function<void(int)> onRunStatement;
  std::function<void()> onStopStatement;

  // The buttons of the last paint, in ruler coordinates.
  const QList<Button>& buttonRects() const { return m_buttons; }

  // 46 without statement lines, 64 with (room for the buttons).
  static int thickness(const std::vector<std::int64_t>& statementLines);
  static ButtonState buttonState(int statement, std::optional<int> runningStatementIndex, bool isRunning);
  // The 15 × 15 square of a line whose fragment starts at `top` and is `height` high.
  static QRectF buttonRect(qreal top, qreal height);
  // What a click at `point` does: the first button whose square grown by 2 holds it decides.
  static std::pair<ClickAction, int> click(const QList<Button>& buttons, QPointF point,
                                           std::optional<int> runningStatementIndex, bool isRunning);
  // The name assistive tools read for a button in `state`: "Stop" while it stops the run, else
  // "Run statement". The ruler offers each painted button to them as an accessible child.
  static QString accessibleButtonName(ButtonState state);
  QString accessibleButtonName(int buttonIndex) const;
  // What pressing button `buttonIndex` does, as a click on its square would.
  void pressButton(int buttonIndex);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void act(ClickAction action, int statement);
  SQLEditor* m_editor;
  QList<Button> m_buttons;
  QHash<std::int64_t, QStaticText> m_numbers;  // laid out in m_numbersFont
  QFont m_numbersFont;
};

}  // namespace Wendrift
