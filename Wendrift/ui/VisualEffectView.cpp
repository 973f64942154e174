#include "ui/VisualEffectView.h"

#include <QPainter>

#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

VisualEffectView::VisualEffectView(Material material, Blending blending, QWidget* parent)
    : QWidget(parent), m_material(material), m_blending(blending) {
  onThemeChange(this, [this] { update(); });
}

VisualEffectView::Material VisualEffectView::effectiveMaterial() const {
  return ThemeHolder::shared().palette->isLight ? Material::headerView : m_material;
}

QColor VisualEffectView::fillColor() {
  const Palette& palette = ThemeHolder::shared().palette.get();
  if (palette.isLight) return palette.headerBg;
  QColor fill = palette.modalBg;
  fill.setAlphaF(0.94f);
  return fill;
}

void VisualEffectView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), fillColor());
}

}  // namespace Wendrift
