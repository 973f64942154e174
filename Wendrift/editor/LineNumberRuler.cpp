#include "editor/LineNumberRuler.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStaticText>

#include <cmath>

#include <algorithm>

#include "editor/SQLEditor.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

// One painted run/stop button as assistive tools see it: a push button named for what it does.
class RulerButtonAccessible final : public QAccessibleInterface {
 public:
  RulerButtonAccessible(LineNumberRuler* ruler, int index) : m_ruler(ruler), m_index(index) {}
  bool isValid() const override { return m_ruler && m_index < m_ruler->buttonRects().size(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return m_ruler ? m_ruler->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_ruler.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && isValid() ? m_ruler->accessibleButtonName(m_index) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = m_ruler->buttonRects()[m_index].rect.toAlignedRect();
    return QRect(m_ruler->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.invisible = !isValid();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(&m_actions) : nullptr;
  }

 private:
  class Actions final : public QAccessibleActionInterface {
   public:
    explicit Actions(RulerButtonAccessible& owner) : m_owner(owner) {}
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
      if (name == pressAction() && m_owner.isValid()) m_owner.m_ruler->pressButton(m_owner.m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

   private:
    RulerButtonAccessible& m_owner;
  };
  QPointer<LineNumberRuler> m_ruler;
  int m_index;
  Actions m_actions{*this};
};

// The ruler with its painted buttons as children; each child is made once per place and kept
// by Qt's accessibility cache, as the interfaces it hands out must stay the same objects.
class RulerAccessible final : public QAccessibleWidget {
 public:
  explicit RulerAccessible(LineNumberRuler* ruler) : QAccessibleWidget(ruler, QAccessible::Pane) {}
  int childCount() const override { return int(ruler()->buttonRects().size()); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    while (m_children.size() <= index) {
      auto* made = new RulerButtonAccessible(ruler(), int(m_children.size()));
      m_children.append(QAccessible::registerAccessibleInterface(made));
    }
    return QAccessible::accessibleInterface(m_children[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (qsizetype i = 0; i < m_children.size(); ++i) {
      if (QAccessible::accessibleInterface(m_children[i]) == child) return int(i);
    }
    return -1;
  }
  ~RulerAccessible() override {
    for (const QAccessible::Id id : m_children) QAccessible::deleteAccessibleInterface(id);
  }

 private:
  LineNumberRuler* ruler() const { return static_cast<LineNumberRuler*>(widget()); }
  mutable QList<QAccessible::Id> m_children;
};

QAccessibleInterface* rulerAccessibleFactory(const QString&, QObject* object) {
  if (auto* ruler = qobject_cast<LineNumberRuler*>(object)) return new RulerAccessible(ruler);
  return nullptr;
}

}  // namespace

LineNumberRuler::LineNumberRuler(SQLEditor* editor) : QWidget(editor), m_editor(editor) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(rulerAccessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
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
    paintSymbol(painter, rect, state == ButtonState::running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"),
                symbolSide(11), colour);
  }
}

QString LineNumberRuler::accessibleButtonName(ButtonState state) {
  return state == ButtonState::running ? QStringLiteral("Stop") : QStringLiteral("Run statement");
}

QString LineNumberRuler::accessibleButtonName(int buttonIndex) const {
  if (buttonIndex < 0 || buttonIndex >= m_buttons.size()) return {};
  return accessibleButtonName(buttonState(m_buttons[buttonIndex].statement, runningStatementIndex, isRunning));
}

void LineNumberRuler::pressButton(int buttonIndex) {
  if (buttonIndex < 0 || buttonIndex >= m_buttons.size()) return;
  const int statement = m_buttons[buttonIndex].statement;
  switch (buttonState(statement, runningStatementIndex, isRunning)) {
    case ButtonState::idle: act(ClickAction::run, statement); break;
    case ButtonState::running: act(ClickAction::stop, statement); break;
    case ButtonState::dimmed: break;
  }
}

void LineNumberRuler::act(ClickAction action, int statement) {
  if (action == ClickAction::run && onRunStatement) onRunStatement(statement);
  if (action == ClickAction::stop && onStopStatement) onStopStatement();
}

void LineNumberRuler::mousePressEvent(QMouseEvent* event) {
  const auto [action, statement] = click(m_buttons, event->position(), runningStatementIndex, isRunning);
  if (action == ClickAction::none) {
    QWidget::mousePressEvent(event);
    return;
  }
  act(action, statement);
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
