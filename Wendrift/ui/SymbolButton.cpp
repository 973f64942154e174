#include "ui/SymbolButton.h"

#include <QPainter>

#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

SymbolButton::SymbolButton(QSize box, double symbolPointSize, std::function<Look()> look, QWidget* parent)
    : QAbstractButton(parent), m_box(box), m_side(symbolSide(symbolPointSize)), m_look(std::move(look)) {
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(box);
  onThemeChange(this, [this] { update(); });
}

void SymbolButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintLook(painter);
}

void SymbolButton::paintLook(QPainter& painter) const {
  const Look look = m_look();
  if (look.background.isValid()) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()).adjusted(look.backgroundInsetX, 0, -look.backgroundInsetX, 0),
                                 look.backgroundRadius),
                     look.background);
  }
  paintSymbol(painter, QRectF(rect()), look.symbol, m_side, look.color);
}

}  // namespace Wendrift
