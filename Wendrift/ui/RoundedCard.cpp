#include "ui/RoundedCard.h"

#include <QPainter>

#include <cmath>

#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {
const ShadowLayer kWide{QColor::fromRgbF(0, 0, 0, 0.22f), 28, QPointF(0, 16)};
const ShadowLayer kNear{QColor::fromRgbF(0, 0, 0, 0.10f), 4, QPointF(0, 2)};
}  // namespace

RoundedCard::RoundedCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setContentsMargins(shadowMargins());
  onThemeChange(this, [this] { update(); });
}

QMargins RoundedCard::shadowMargins() {
  const QMarginsF reach = shadowReach({kWide, kNear});
  return QMargins(int(std::ceil(reach.left())), int(std::ceil(reach.top())), int(std::ceil(reach.right())),
                  int(std::ceil(reach.bottom())));
}

void RoundedCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintRoundedCard(painter, QRectF(cardRect()));
}

void paintRoundedCard(QPainter& painter, const QRectF& card, double radius) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  paintShadow(painter, card, radius, kWide);
  paintShadow(painter, card, radius, kNear);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(card, radius), palette.modalBg);
  painter.restore();
  strokeRounded(painter, card, radius, palette.borderStrong);
}

}  // namespace Wendrift
