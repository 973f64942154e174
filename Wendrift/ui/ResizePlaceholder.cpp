#include "ui/ResizePlaceholder.h"

#include <QPainter>

#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

QString resizePaneSymbol(ResizePane pane) {
  switch (pane) {
    case ResizePane::query: return QStringLiteral("curlybraces");
    case ResizePane::notebook: return QStringLiteral("note.text");
    case ResizePane::assistant: return QStringLiteral("sparkles");
    case ResizePane::activity: return QStringLiteral("bolt.horizontal");
  }
  return QStringLiteral("curlybraces");
}

ResizePlaceholder::ResizePlaceholder(ResizePane pane, QWidget* parent) : QWidget(parent), m_pane(pane) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  onThemeChange(this, [this] { update(); });
}

void ResizePlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Palette& palette = ThemeHolder::shared().palette.get();
  painter.fillRect(rect(), palette.panelBg);
  // A light weight is the symbol's thin stroke; the drawings are already thin at this size.
  paintSymbol(painter, QRectF(rect()), resizePaneSymbol(m_pane), 30, palette.textMuted2);
}

}  // namespace Wendrift
