#include "ui/HoverBubble.h"

#include <QCursor>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/KitPaintingParts.h"
#include "ui/PopupPanel.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {
std::function<QPoint()>& pointerSource() {
  static std::function<QPoint()> source;
  return source;
}
}  // namespace

QPoint kitPointerPosition() { return pointerSource() ? pointerSource()() : QCursor::pos(); }
void setKitPointerSource(std::function<QPoint()> source) { pointerSource() = std::move(source); }

HoverBubble::HoverBubble(const QString& text, const QFont& font, Look look)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), m_look(std::move(look)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  const bool translucent = translucentPopupWindowsAvailable();
  if (translucent) setAttribute(Qt::WA_TranslucentBackground);
  if (m_look.mouseTransparent) setAttribute(Qt::WA_TransparentForMouseEvents);
  m_margin = translucent ? m_look.margin : 0;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(m_margin + m_look.padding.left(), m_margin + m_look.padding.top(),
                             m_margin + m_look.padding.right(), m_margin + m_look.padding.bottom());
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_label = new QLabel(text, this);
  m_label->setTextFormat(Qt::PlainText);
  m_label->setFont(font);
  QPalette p = m_label->palette();
  p.setColor(QPalette::WindowText, m_look.textColor);
  m_label->setPalette(p);
  if (m_look.selectable) m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A short text keeps its natural width; a long one wraps at the bubble's limit.
  if (m_label->sizeHint().width() > m_look.maxTextWidth) {
    m_label->setWordWrap(true);
    m_label->setFixedWidth(int(m_look.maxTextWidth));
  }
  layout->addWidget(m_label);
  adjustSize();
}

QRect HoverBubble::bubbleRect() const { return rect().marginsRemoved(QMargins(m_margin, m_margin, m_margin, m_margin)); }

void HoverBubble::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Palette& palette = ThemeHolder::shared().palette.get();
  const QRectF bubble(bubbleRect());
  if (m_look.shadow && m_margin > 0) {
    paintShadow(painter, bubble, m_look.radius, ShadowLayer{QColor::fromRgbF(0, 0, 0, 0.10f), 5, QPointF(0, 2)});
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(bubble, m_look.radius), palette.modalBg);
  strokeRounded(painter, bubble, m_look.radius, palette.border);
}

void HoverBubble::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (onHoverChange) onHoverChange(true);
}

void HoverBubble::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (onHoverChange) onHoverChange(false);
}

}  // namespace Wendrift
