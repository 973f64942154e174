#include "assistant/views/ComposerTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include <algorithm>
#include <cmath>

#include <WendriftKit/TextUtilities.h>

#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr int kComposerInsetX = 2;
constexpr int kComposerInsetY = 4;
constexpr double kComposerFontPixels = 13;

bool isTypedText(const QKeyEvent* event) {
  if (event->text().isEmpty()) return false;
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QChar first = event->text().front();
  return first.isPrint() || first.isSurrogate() || first == QLatin1Char('\t');
}

}  // namespace

ComposerTextView::ComposerTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(true);
  setUndoRedoEnabled(true);
  document()->setDocumentMargin(0);
  setViewportMargins(kComposerInsetX, kComposerInsetY, kComposerInsetX, kComposerInsetY);
  setPlaceholderText(QStringLiteral("Ask about your data\u2026"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!m_fromOutside && onTextEdited) onTextEdited(toPlainText());
    measure();
  });
  applyTheme();
}

void ComposerTextView::applyTheme() {
  const QFont font = systemFont(kComposerFontPixels * scale());
  if (fontPixels(this->font()) != fontPixels(font)) {
    setFont(font);
    document()->setDefaultFont(font);
  }
  const Palette& colours = pal();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, colours.textHi);
  QColor selection = ThemeHolder::shared().highlightColor(&Palette::accent);
  selection.setAlphaF(0.25f);
  palette.setColor(QPalette::Highlight, selection);
  palette.setColor(QPalette::HighlightedText, colours.textHi);
  palette.setColor(QPalette::PlaceholderText, colours.textMuted2);
  setPalette(palette);
  viewport()->setAutoFillBackground(false);
  measure();
}

void ComposerTextView::setTextFromOutside(const QString& text) {
  if (text == toPlainText()) return;
  m_fromOutside = true;
  setPlainText(text);
  m_fromOutside = false;
  moveCursor(QTextCursor::End);
}

QString ComposerTextView::admitted(qsizetype currentLength, qsizetype replacedLength, const QString& inserted,
                                   int maxChars) {
  if (currentLength - replacedLength + inserted.size() <= maxChars) return inserted;
  const qsizetype room = std::max<qsizetype>(0, maxChars - (currentLength - replacedLength));
  // Whole characters only: half a surrogate pair would reach the provider as a lone surrogate.
  return WendriftKit::clippedToUTF16Count(room, inserted);
}

void ComposerTextView::insertLimited(const QString& text) {
  const QTextCursor cursor = textCursor();
  const qsizetype current = document()->characterCount() - 1;
  const qsizetype replaced = cursor.selectionEnd() - cursor.selectionStart();
  const QString kept = admitted(current, replaced, text, maxChars);
  if (!kept.isEmpty()) insertPlainText(kept);
  if (kept.size() != text.size() && text.size() >= 2 && onTruncate) onTruncate();
}

void ComposerTextView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (event->modifiers() & Qt::ShiftModifier) {
      insertLimited(QStringLiteral("\n"));
    } else if (onSubmit) {
      onSubmit();
    }
    event->accept();
    return;
  }
  if (isTypedText(event)) {
    const QTextCursor cursor = textCursor();
    const qsizetype current = document()->characterCount() - 1;
    if (current - (cursor.selectionEnd() - cursor.selectionStart()) + event->text().size() > maxChars) {
      insertLimited(event->text());
      event->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextView::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  insertLimited(source->text());
}

void ComposerTextView::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (commit.isEmpty()) {
    QPlainTextEdit::inputMethodEvent(event);
    return;
  }
  const QTextCursor cursor = textCursor();
  const qsizetype current = document()->characterCount() - 1;
  const qsizetype replaced = cursor.selectionEnd() - cursor.selectionStart() + event->replacementLength();
  const QString kept = admitted(current, replaced, commit, maxChars);
  if (kept.size() == commit.size()) {
    QPlainTextEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent clipped(event->preeditString(), event->attributes());
  clipped.setCommitString(kept, event->replacementStart(), event->replacementLength());
  QPlainTextEdit::inputMethodEvent(&clipped);
  if (commit.size() >= 2 && onTruncate) onTruncate();
}

void ComposerTextView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  measure();
}

void ComposerTextView::measure() {
  const double line = QFontMetricsF(font()).lineSpacing();
  const double padding = 2.0 * kComposerInsetY;
  // The plain-text layout counts its size in lines (wrapped lines included).
  const double lines = document()->documentLayout()->documentSize().height();
  const double content = lines * line + padding;
  const double height = std::min(maxLines * line + padding, std::max(content, line + padding));
  if (std::abs(height - m_measuredHeight) <= 0.5) return;
  m_measuredHeight = height;
  setFixedHeight(int(std::ceil(height)));
  if (onMeasuredHeight) onMeasuredHeight(height);
}

}  // namespace Wendrift
