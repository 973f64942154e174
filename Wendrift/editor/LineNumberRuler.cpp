#include "editor/LineNumberRuler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <cmath>

#include <algorithm>

#include "editor/SQLEditor.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

LineNumberRuler::LineNumberRuler(SQLEditor* editor) : QWidget(editor), m_editor(editor) {
  setMouseTracking(true);
  // The ruler fills every pixel it paints: without this, each repaint of it also repaints
  // whatever lies under it (the editor's frame and the end of the horizontal scroll bar).
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&ThemeHolder::shared(), &ThemeHolder::themeDidChange, this, [this] { update(); });
}

int LineNumberRuler::thickness(const std::vector<std::int64_t>& lines) { return lines.empty() ? 46 : 64; }

LineNumberRuler::ButtonState LineNumberRuler::buttonState(int statement, std::optional<int> running, bool isRunning) {
  if (running && *running == statement) return ButtonState::running;
  return isRunning ? ButtonState::dimmed : ButtonState::idle;
}

QRectF LineNumberRuler::buttonRect(qreal top, qreal height) { return {5, top + (height - 15) / 2, 15, 15}; }

std::pair<LineNumberRuler::ClickAction, int> LineNumberRuler::click(const QList<Button>& buttons, QPointF point,
                                                                    std::optional<int> running, bool isRunning) {
  for (const Button& button : buttons) {
    if (!button.rect.adjusted(-2, -2, 2, 2).contains(point)) continue;
    switch (buttonState(button.statement, running, isRunning)) {
      case ButtonState::running: return {ClickAction::stop, button.statement};
      case ButtonState::dimmed: return {ClickAction::swallow, button.statement};
      case ButtonState::idle: return {ClickAction::run, button.statement};
    }
  }
  return {ClickAction::none, 0};
}

void LineNumberRuler::paintEvent(QPaintEvent* event) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.fillRect(event->rect(), palette.panelBg);
  m_buttons.clear();
  painter.setFont(m_editor->font());
  painter.setRenderHint(QPainter::Antialiasing);
  const int top = m_editor->viewportTop();
  // Numbers are laid out once and kept: shaping each one on every paint cost more than all the
  // rest of the ruler.
  if (m_numbersFont != m_editor->font() || m_numbers.size() > 4096) {
    m_numbers.clear();
    m_numbersFont = m_editor->font();
  }
  for (const SQLEditor::VisibleLine& line : m_editor->visibleLines()) {
    const qreal y = top + line.top;
    auto number = m_numbers.find(line.number);
    if (number == m_numbers.end()) {
      QStaticText text(QString::number(line.number));
      text.setTextFormat(Qt::PlainText);
      text.prepare(QTransform(), m_numbersFont);
      number = m_numbers.insert(line.number, text);
    }
    painter.setPen(palette.gutter);
    painter.drawStaticText(QPointF(width() - std::ceil(number->size().width()) - 8, y), *number);
    const auto found = std::find(statementLines.begin(), statementLines.end(), line.number);
    if (found == statementLines.end()) continue;
    const int statement = static_cast<int>(found - statementLines.begin()) + 1;
    const QRectF rect = buttonRect(y, line.height);
    m_buttons.append({rect, statement});
    const ButtonState state = buttonState(statement, runningStatementIndex, isRunning);
    QColor colour = palette.textMuted2;
    colour.setAlphaF(state == ButtonState::dimmed ? 0.3f : 1.0f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QPointF c = rect.center();
    if (state == ButtonState::running) {
      painter.drawRoundedRect(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 9), 1.5, 1.5);
    } else {
      QPainterPath play;
      play.moveTo(c.x() - 3.5, c.y() - 5);
      play.lineTo(c.x() + 5, c.y());
      play.lineTo(c.x() - 3.5, c.y() + 5);
      play.closeSubpath();
      painter.drawPath(play);
    }
  }
}

void LineNumberRuler::mousePressEvent(QMouseEvent* event) {
  const auto [action, statement] = click(m_buttons, event->position(), runningStatementIndex, isRunning);
  switch (action) {
    case ClickAction::run:
      if (onRunStatement) onRunStatement(statement);
      break;
    case ClickAction::stop:
      if (onStopStatement) onStopStatement();
      break;
    case ClickAction::swallow: break;
    case ClickAction::none: QWidget::mousePressEvent(event); return;
  }
  event->accept();
}

void LineNumberRuler::mouseMoveEvent(QMouseEvent* event) {
  bool overActive = false;
  for (const Button& button : m_buttons) {
    if (button.rect.contains(event->position()) &&
        buttonState(button.statement, runningStatementIndex, isRunning) != ButtonState::dimmed)
      overActive = true;
  }
  setCursor(overActive ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

}  // namespace Wendrift
