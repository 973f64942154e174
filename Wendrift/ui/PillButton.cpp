#include "ui/PillButton.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>

#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

// Lists give every row a button with the same label in the same font (a "Query" on each card):
// they share one measurement. Main thread only, as the buttons are.
double pillLabelAdvance(const QString& text, const QFont& font) {
  static QHash<std::pair<QString, QFont>, double> measured;
  const auto key = std::make_pair(text, font);
  if (const auto it = measured.constFind(key); it != measured.cend()) return *it;
  if (measured.size() >= 256) measured.clear();
  const double advance = QFontMetricsF(font).horizontalAdvance(text);
  measured.insert(key, advance);
  return advance;
}

}  // namespace

PillButton::Look PillButton::Look::small(double rowPadding) const {
  Look look = *this;
  look.fontSize = 11.5;
  look.padding = rowPadding;
  look.height = 26;
  return look;
}

PillButton::Look PillButton::outlined() {
  Look look;
  look.text = pal().textMid;
  look.outline = pal().borderStrong;
  return look;
}

PillButton::Look PillButton::plain(const QColor& text, QFont::Weight weight) {
  Look look;
  look.text = text;
  look.weight = weight;
  return look;
}

PillButton::Look PillButton::primary(const QColor& top, const QColor& bottom, const QColor& text, double dimOpacity) {
  Look look;
  look.text = text;
  look.fillTop = top;
  look.fillBottom = bottom;
  look.weight = QFont::DemiBold;
  look.padding = 16;
  look.dimOpacity = dimOpacity;
  return look;
}

PillButton::Look PillButton::accent() {
  ThemeHolder& theme = ThemeHolder::shared();
  return primary(theme.highlightColor(&Palette::accent2), theme.highlightColor(&Palette::accent),
                 theme.textOnHighlight(), 0.45);
}

PillButton::Look PillButton::destructive() {
  Look look;
  look.text = QColor(Qt::white);
  look.fillTop = pal().error;
  look.fillBottom = pal().error;
  look.weight = QFont::DemiBold;
  return look;
}

PillButton::PillButton(const QString& text, std::function<Look()> look, QWidget* parent)
    : QAbstractButton(parent), m_look(std::move(look)) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  onThemeChange(this, [this] { restyle(); });
  restyle();
}

void PillButton::restyle() {
  const Look look = m_look();
  setFont(systemFont(look.fontSize * ThemeHolder::shared().fontScale.get(), look.weight));
  setFixedHeight(int(look.height));
  updateGeometry();
  update();
}

QSize PillButton::sizeHint() const {
  const Look look = m_look();
  const QString label = text();
  if (m_measuredAdvance < 0 || label != m_measuredText) {
    m_measuredAdvance = pillLabelAdvance(label, font());
    m_measuredText = label;
  }
  return QSize(int(std::ceil(m_measuredAdvance + 2 * look.padding)), int(look.height));
}

void PillButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) m_measuredAdvance = -1;
  QAbstractButton::changeEvent(event);
}

void PillButton::setDrawnByParent(bool drawn) {
  m_drawnByParent = drawn;
  update();
}

void PillButton::paintPill(QPainter& p, const QRect& rect, const Look& look, const QFont& font, const QString& text,
                           bool enabled) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!enabled) p.setOpacity(look.dimOpacity);
  const QRectF box = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, look.radius, look.radius);
  if (look.fillTop.isValid()) {
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, look.fillTop);
    gradient.setColorAt(1, look.fillBottom.isValid() ? look.fillBottom : look.fillTop);
    p.fillPath(shape, gradient);
  }
  if (look.outline.isValid()) {
    p.setPen(QPen(look.outline, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
  }
  p.setPen(look.text);
  p.setFont(font);
  p.drawText(rect, Qt::AlignCenter, text);
  p.restore();
}

void PillButton::paintEvent(QPaintEvent*) {
  if (m_drawnByParent) return;
  QPainter p(this);
  paintPill(p, rect(), m_look(), font(), text(), isEnabled());
}

}  // namespace Wendrift
