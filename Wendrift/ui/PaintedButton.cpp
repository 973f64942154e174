#include "ui/PaintedButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QTimerEvent>

#include <cmath>

#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/Text.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

PaintedButton::PaintedButton(QSize hint, Paint paint, QWidget* parent)
    : QAbstractButton(parent), m_hint(hint), m_paint(std::move(paint)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void PaintedButton::setPaint(Paint paint) {
  m_paint = std::move(paint);
  update();
}

void PaintedButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (m_paint) m_paint(painter, QRectF(rect()), m_hovered && isEnabled());
}

void PaintedButton::enterEvent(QEnterEvent* event) {
  m_hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void PaintedButton::leaveEvent(QEvent* event) {
  m_hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

PaintedButton* makeFooterPill(std::function<FooterPillLook()> look, QWidget* parent) {
  auto* button = new PaintedButton(QSize(), {}, parent);
  button->setPaint([button, look](QPainter& p, const QRectF& r, bool hovered) {
    const FooterPillLook l = look();
    if (l.dimWhenDisabled && !button->isEnabled()) p.setOpacity(0.5);
    p.setPen(Qt::NoPen);
    QColor fill = l.fill;
    if (hovered) fill = fill.lighter(108);
    p.setBrush(fill);
    p.drawPath(roundedPath(r, 8));
    if (l.outline.isValid()) strokeRounded(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 8, l.outline);
    const QFont font = systemFont(12.5 * scale(), QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double side = l.symbol.isEmpty() ? 0 : symbolSide(11);
    const double gap = l.symbol.isEmpty() ? 0 : 6;
    const double width = side + gap + metrics.horizontalAdvance(l.text);
    double x = r.center().x() - width / 2;
    if (side > 0) {
      paintSymbol(p, QRectF(x, r.center().y() - side / 2, side, side), l.symbol, side, l.textColor);
      x += side + gap;
    }
    p.setFont(font);
    p.setPen(l.textColor);
    p.drawText(QRectF(x, r.top(), width, r.height()), Qt::AlignLeft | Qt::AlignVCenter, l.text);
  });
  auto measure = [button, look] {
    const FooterPillLook l = look();
    const QFontMetricsF metrics(systemFont(12.5 * scale(), QFont::DemiBold));
    double width = metrics.horizontalAdvance(l.text) + 2 * l.padding;
    if (!l.symbol.isEmpty()) width += symbolSide(11) + 6;
    button->setFixedSize(int(std::ceil(width)), 32);
    button->update();
  };
  measure();
  onThemeChange(button, measure);
  return button;
}

PaintedButton* makeTextButton(const QString& text, std::function<QFont()> font, std::function<QColor()> color,
                              QWidget* parent) {
  auto* button = new PaintedButton(
      QSize(),
      [text, font, color](QPainter& p, const QRectF& r, bool hovered) {
        p.setFont(font());
        QColor c = color();
        if (hovered) c = c.lighter(115);
        p.setPen(c);
        p.drawText(r, Qt::AlignCenter, text);
      },
      parent);
  auto measure = [button, text, font] {
    const QFontMetricsF metrics(font());
    button->setFixedSize(int(std::ceil(metrics.horizontalAdvance(text))) + 4, int(std::ceil(metrics.height())) + 6);
    button->update();
  };
  measure();
  onThemeChange(button, measure);
  button->setAccessibleName(text);
  return button;
}

SmallSpinner::SmallSpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SmallSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  // Twelve spokes, the newest darkest.
  for (int i = 0; i < 12; ++i) {
    QColor c = pal().textMuted;
    c.setAlphaF(0.15 + 0.85 * double((i + 12 - m_step) % 12) / 11.0);
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    const double angle = (double(i) * 30.0) * M_PI / 180.0;
    p.drawLine(centre + QPointF(std::cos(angle), std::sin(angle)) * 3.5,
               centre + QPointF(std::cos(angle), std::sin(angle)) * 6.5);
  }
}

void SmallSpinner::showEvent(QShowEvent* event) {
  if (!m_timer) m_timer = startTimer(83);
  QWidget::showEvent(event);
}

void SmallSpinner::hideEvent(QHideEvent* event) {
  if (m_timer) killTimer(m_timer);
  m_timer = 0;
  QWidget::hideEvent(event);
}

void SmallSpinner::timerEvent(QTimerEvent*) {
  m_step = (m_step + 1) % 12;
  update();
}

}  // namespace Wendrift
