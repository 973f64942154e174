#include "documents/views/NotebookTextEditor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "editor/InputMethodCommit.h"
#include "editor/NotebookOuterScrollView.h"
#include "query/LineCount.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

NotebookTextEditor::LimitCut NotebookTextEditor::cutToLimit(qsizetype length, qsizetype replaced,
                                                          const QString& replacement, qsizetype limit) {
  LimitCut cut;
  if (replacement.isEmpty() || length - replaced + replacement.size() <= limit) return cut;
  cut.allowed = false;
  const qsizetype room = std::max<qsizetype>(limit - (length - replaced), 0);
  qsizetype take = std::min(room, replacement.size());
  // A cut between the halves of a surrogate pair would store half a character.
  if (take > 0 && take < replacement.size() && replacement[take - 1].isHighSurrogate() &&
      replacement[take].isLowSurrogate())
    --take;
  cut.fit = replacement.left(take);
  cut.truncated = replacement.size() > 1;
  return cut;
}

NotebookTextEditor::NotebookTextEditor(const QString& text, Options options, QWidget* parent)
    : QPlainTextEdit(parent), m_options(std::move(options)) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(false);
  document()->setDocumentMargin(0);
  setViewportMargins(6, 8, 6, 8);
  // The built-in caret takes the text's colour: it is hidden, and paintEvent draws one in the
  // accent colour, blinking at the platform's rate.
  setCursorWidth(0);
  if (const int flash = QGuiApplication::styleHints()->cursorFlashTime(); flash > 0) m_caretBlink.setInterval(flash / 2);
  connect(&m_caretBlink, &QTimer::timeout, this, [this] {
    m_caretOn = !m_caretOn;
    viewport()->update(cursorRect().adjusted(-1, 0, 1, 0));
  });
  const auto restyle = [this] {
    const auto& theme = ThemeHolder::shared();
    setFont(systemFont(13 * theme.fontScale.get()));
    QPalette p = palette();
    p.setColor(QPalette::Text, theme.palette->textBody);
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    viewport()->setAutoFillBackground(false);
    measure();
  };
  restyle();
  onThemeChange(this, restyle);
  setPlainText(text);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (m_options.onTextChange) m_options.onTextChange(toPlainText());
    measure();
  });
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { measure(); });
  // A sideways scroll moves the painted pixels, the drawn caret with them.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    if (!hasFocus()) return;
    wakeCaret();
    revealCaret();
  });
  qApp->installEventFilter(this);
  if (m_options.autofocus)
    QTimer::singleShot(0, this, [this] {
      if (window()->isVisible()) setFocus(Qt::OtherFocusReason);
    });
}

NotebookTextEditor::~NotebookTextEditor() { qApp->removeEventFilter(this); }

void NotebookTextEditor::setModelText(const QString& text) {
  if (hasFocus() || text == toPlainText()) return;
  const QSignalBlocker quiet(this);
  setPlainText(text);
  measure();
}

double NotebookTextEditor::lineHeight(const QFont& font) {
  // The plain-text layout rounds every line up to whole pixels; a fractional line spacing left
  // the editor short by a part of a line per line, and typing at the end scrolled the first
  // line out of sight.
  const QFontMetricsF metrics(font);
  return std::ceil(metrics.ascent() + metrics.descent() + std::max(0.0, metrics.leading()));
}

double NotebookTextEditor::measuredHeight() const {
  // Unlike an overlay scroller, a shown sideways scroller takes its height from the lines.
  const QScrollBar* sideways = horizontalScrollBar();
  const int scroller = sideways->maximum() > 0 ? sideways->sizeHint().height() : 0;
  return static_cast<double>(utf16LineCount(toPlainText())) * lineHeight(font()) + 16 + scroller;
}

void NotebookTextEditor::measure() {
  const double h = measuredHeight();
  if (std::abs(h - m_lastHeight) <= 0.5) return;
  m_lastHeight = h;
  const double shown = std::max(h, kMinimumHeight);
  setFixedHeight(static_cast<int>(std::ceil(shown)));
  if (m_options.onHeightChange) m_options.onHeightChange(shown);
}

bool NotebookTextEditor::allowsEdit(qsizetype start, qsizetype length, const QString& replacement) {
  if (m_truncating) return true;
  const auto cut = cutToLimit(document()->characterCount() - 1, length, replacement, kLengthLimit);
  if (cut.allowed) return true;
  if (!cut.fit.isEmpty()) {
    m_truncating = true;
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(start));
    cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
    cursor.insertText(cut.fit);
    setTextCursor(cursor);
    m_truncating = false;
  }
  if (cut.truncated && m_options.onTruncate) m_options.onTruncate();
  return false;
}

void NotebookTextEditor::insertAt(qsizetype start, qsizetype length, const QString& text) {
  if (!allowsEdit(start, length, text)) return;
  QTextCursor cursor = textCursor();
  cursor.setPosition(static_cast<int>(start));
  cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
  cursor.insertText(text);
  setTextCursor(cursor);
}

void NotebookTextEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    exit();
    return;
  }
  QString text = event->text();
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (isReturn) text = QStringLiteral("\n");
  const bool typed = !text.isEmpty() && (isReturn || text.at(0).isPrint() || text == u"\t") &&
                     !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
  if (typed) {
    const QTextCursor cursor = textCursor();
    if (!allowsEdit(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), text)) return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void NotebookTextEditor::inputMethodEvent(QInputMethodEvent* event) {
  forwardInputMethodCommit(
      event, textCursor(), event->commitString(),
      [this](qsizetype start, qsizetype length, const QString& commit) { return allowsEdit(start, length, commit); },
      [this](QInputMethodEvent* forwarded) { QPlainTextEdit::inputMethodEvent(forwarded); });
}

void NotebookTextEditor::insertFromMimeData(const QMimeData* source) {
  if (!source->hasText()) return;
  const QTextCursor cursor = textCursor();
  insertAt(cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), source->text());
}

void NotebookTextEditor::focusInEvent(QFocusEvent* event) {
  QPlainTextEdit::focusInEvent(event);
  wakeCaret();
  revealCaret();
}

void NotebookTextEditor::wakeCaret() {
  m_caretOn = hasFocus();
  if (m_caretOn && m_caretBlink.interval() > 0) {
    m_caretBlink.start();
  } else {
    m_caretBlink.stop();
  }
  // The whole view: the caret left its old place too.
  viewport()->update();
}

void NotebookTextEditor::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (!m_caretOn || !hasFocus() || isReadOnly()) return;
  QRect caret = cursorRect();
  caret.setWidth(1);
  if (!event->rect().intersects(caret)) return;
  QPainter painter(viewport());
  painter.fillRect(caret, ThemeHolder::shared().highlightColor(&Palette::accent));
}

// The notebook scrolls the caret's line into view, as a text view scrolls its enclosing views:
// a new cell just below the fold, or lines typed past the bottom edge, are never typed blind.
// On the next turn, after the key that moved it.
void NotebookTextEditor::revealCaret() {
  QTimer::singleShot(0, this, [self = QPointer(this)] {
    if (!self || !self->isVisible() || !self->hasFocus()) return;
    NotebookOuterScrollView* outer = NotebookOuterScrollView::enclosing(self);
    if (!outer) return;
    // The row's new height travels up as posted layout requests: settle them first, so the
    // caret is placed where the row now ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!self) return;
    const int margin = static_cast<int>(lineHeight(self->font()));
    const QRect caret = self->cursorRect().adjusted(0, -margin, 0, margin);
    outer->reveal(self->viewport(), QRect(0, caret.top(), self->viewport()->width(), caret.height()));
  });
}

void NotebookTextEditor::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  wakeCaret();
  if (m_exiting || event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
  // Only a focus that went nowhere comes back: a find field, an alert's button or an overlay
  // took it on purpose, and the keys typed for them must not land in the cell.
  QTimer::singleShot(0, this, [self = QPointer(this)] {
    if (!self || self->m_exiting || !self->isVisible() || !self->window()->isActiveWindow()) return;
    if (QApplication::focusWidget() == nullptr && !QApplication::activePopupWidget() && !QApplication::activeModalWidget())
      self->setFocus(Qt::OtherFocusReason);
  });
}

void NotebookTextEditor::wheelEvent(QWheelEvent* event) {
  if (NotebookNestedScrollView::forwardWheel(this, event)) return;
  QPlainTextEdit::wheelEvent(event);
}

bool NotebookTextEditor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && !m_exiting) {
    auto* target = qobject_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (target && target->window() == window() && (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)) {
      const QPoint at = mapFromGlobal(mouse->globalPosition().toPoint());
      if (!rect().contains(at)) exit();
    }
  }
  return QPlainTextEdit::eventFilter(watched, event);
}

void NotebookTextEditor::exit() {
  if (m_exiting) return;
  m_exiting = true;
  if (m_options.onExit) m_options.onExit();
}

}  // namespace Wendrift
