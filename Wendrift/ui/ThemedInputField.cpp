#include "ui/ThemedInputField.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

ThemedInputField::ThemedInputField(QWidget* content, double radius, bool focused, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_focused(focused) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (content) layout->addWidget(content);
  onThemeChange(this, [this] { update(); });
}

void ThemedInputField::setFocused(bool focused) {
  if (m_focused == focused) return;
  m_focused = focused;
  update();
}

void ThemedInputField::setOverlayOutline(const QColor& color) {
  m_overlay = color;
  update();
}

void ThemedInputField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ThemeHolder& theme = ThemeHolder::shared();
  const QRectF r(rect());
  painter.fillPath(roundedPath(r, m_radius), theme.palette->inputBgDark);
  const QColor highlight = theme.highlightColor(&Palette::accent);
  if (m_focused) {
    QColor glow = highlight;
    glow.setAlphaF(0.16f);
    strokeRounded(painter, r, m_radius, glow, 3);
  }
  strokeRounded(painter, r, m_radius, m_focused ? highlight : theme.palette->borderInput, 1);
  if (m_overlay.isValid()) strokeRounded(painter, r, m_radius, m_overlay, 1);
}

}  // namespace Wendrift
