#include "ui/SymbolTile.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "ui/KitPaintingParts.h"
#include "ui/ScrollingColumn.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

SymbolTile::SymbolTile(QString symbol, QColor color, QColor fill, QSize size, double symbolSize, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_color(color), m_fill(fill), m_symbolSize(symbolSize) {
  setFixedSize(size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_fill);
  painter.drawPath(roundedPath(QRectF(rect()), 6));
  paintSymbol(painter, rect(), m_symbol, symbolSide(m_symbolSize), m_color);
}

QWidget* makeInfoCard(const QString& text, QWidget* parent) {
  const auto& palette = ThemeHolder::shared().palette.get();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("infoCard"));
  card->setStyleSheet(QStringLiteral("QFrame#infoCard { background: %1; border: 1px solid %2; border-radius: 9px; }")
                          .arg(cssColor(withOpacity(highlight, 0.07)), cssColor(withOpacity(highlight, 0.5))));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(9);
  // The symbol sits one point below the text's top.
  const int side = int(std::ceil(symbolSide(12)));
  auto* symbolColumn = new QVBoxLayout();
  symbolColumn->setContentsMargins(0, 1, 0, 0);
  symbolColumn->addWidget(new SymbolTile(QStringLiteral("info.circle.fill"), highlight, Qt::transparent, QSize(side, side), 12,
                                         card));
  symbolColumn->addStretch(1);
  row->addLayout(symbolColumn);
  auto* words = new QLabel(text, card);
  words->setObjectName(QStringLiteral("infoCardText"));
  words->setWordWrap(true);
  words->setFont(systemFont(11.5 * scale()));
  words->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(cssColor(palette.textMuted2)));
  row->addWidget(words, 1);
  return card;
}

}  // namespace Wendrift
