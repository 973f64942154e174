#include "activity/views/BoundedScroll.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/ClockedSpring.h"
#include "ui/LoadingDots.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {
// One wheel notch moves three lines of 16 points, as the page's own lists do.
constexpr int kBoundedScrollStep = 16;
// The reveal's spring: response in seconds and damping fraction.
constexpr double kRevealResponse = 0.32;
constexpr double kRevealDamping = 0.86;
}  // namespace

BoundedScroll::BoundedScroll(double maxHeight, double loadingHeight, QWidget* parent)
    : QAbstractScrollArea(parent), m_maxHeight(maxHeight), m_loadingHeight(loadingHeight) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The thin bar is painted over the content; the scroll bar only keeps the offset.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(kBoundedScrollStep);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
  auto* dots = new LoadingDots(ThemeHolder::shared().palette->textFaint, this);
  dots->setObjectName(QStringLiteral("boundedScrollSpinner"));
  onThemeChange(dots, [dots] { dots->setColor(ThemeHolder::shared().palette->textFaint); });
  m_reveal = new ClockedSpring(kRevealResponse, kRevealDamping, 0, this);
  m_reveal->onStep = [this](double) {
    updateRange();
    updateGeometry();
    viewport()->update();
    Q_EMIT heightChanged();
  };
  updateRange();
}

BoundedScroll::~BoundedScroll() = default;

void BoundedScroll::setContent(std::unique_ptr<BoundedScrollContent> content) {
  m_content = std::move(content);
  m_measuredWidth = -1;
  remeasure();
}

void BoundedScroll::remeasure() {
  const double width = viewport()->width();
  m_measuredWidth = width;
  setMeasured(m_content ? m_content->measure(width) : 0);
  viewport()->update();
}

void BoundedScroll::setMeasured(double height) {
  const double was = boundedHeight();
  m_measured = std::max(0.0, height);
  // Shown once there is something to show, and never hidden again. Off screen nothing moves.
  if (!m_revealed && m_measured > 0) {
    m_revealed = true;
    const QSignalBlocker quiet(this);  // the change is told below, once
    m_reveal->setTarget(1, isVisible());
  }
  updateRange();
  if (boundedHeight() != was) {
    updateGeometry();
    Q_EMIT heightChanged();
  }
}

double BoundedScroll::boundedHeight() const {
  if (!m_revealed) return m_loadingHeight;
  const double shown = std::min(m_maxHeight, m_measured);
  return std::max(0.0, m_loadingHeight + (shown - m_loadingHeight) * revealProgress());
}

double BoundedScroll::revealProgress() const { return m_reveal->value(); }

double BoundedScroll::maxOffset() const { return scrolls() ? m_measured - boundedHeight() : 0; }

double BoundedScroll::offset() const { return verticalScrollBar()->value(); }

void BoundedScroll::setOffset(double offset) {
  verticalScrollBar()->setValue(int(std::lround(std::clamp(offset, 0.0, maxOffset()))));
}

bool BoundedScroll::scrollBy(double delta) {
  const double was = offset();
  setOffset(was - delta);
  return offset() != was;
}

QSize BoundedScroll::sizeHint() const { return {QAbstractScrollArea::sizeHint().width(), int(std::ceil(boundedHeight()))}; }

void BoundedScroll::updateRange() {
  verticalScrollBar()->setRange(0, int(std::ceil(maxOffset())));
  verticalScrollBar()->setPageStep(int(boundedHeight()));
  if (auto* dots = findChild<LoadingDots*>(QStringLiteral("boundedScrollSpinner"))) {
    dots->setVisible(!m_revealed);
    const QSize size = dots->sizeHint();
    dots->setGeometry((width() - size.width()) / 2, int(m_loadingHeight - size.height()) / 2, size.width(), size.height());
  }
}

void BoundedScroll::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (viewport()->width() != m_measuredWidth) remeasure();
  updateRange();
}

void BoundedScroll::scrollContentsBy(int, int) {
  viewport()->update();
  Q_EMIT offsetChanged(offset());
}

void BoundedScroll::paintEvent(QPaintEvent*) {
  if (!m_revealed || !m_content) return;
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  const double width = viewport()->width();
  const double top = offset();
  if (m_bottomRadius > 0) {
    const QRectF box(0, 0, width, boundedHeight());
    QPainterPath clip;
    clip.moveTo(box.topLeft());
    clip.lineTo(box.topRight());
    clip.arcTo(QRectF(box.right() - 2 * m_bottomRadius, box.bottom() - 2 * m_bottomRadius, 2 * m_bottomRadius,
                      2 * m_bottomRadius),
               0, -90);
    clip.arcTo(QRectF(box.left(), box.bottom() - 2 * m_bottomRadius, 2 * m_bottomRadius, 2 * m_bottomRadius), 270, -90);
    clip.closeSubpath();
    painter.setClipPath(clip);
  }
  painter.translate(0, -top);
  m_content->paint(painter, QRectF(0, top, width, boundedHeight()), width);
  painter.resetTransform();
  if (scrolls()) {
    // A thin bar says the content goes on past the panel.
    const double height = boundedHeight();
    const double barHeight = std::max(24.0, height * height / m_measured);
    const double barTop = (height - barHeight) * (top / maxOffset());
    QColor bar = ThemeHolder::shared().palette->textFaint;
    bar.setAlphaF(0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar);
    painter.drawRoundedRect(QRectF(width - 7, barTop + 2, 4, barHeight - 4), 2, 2);
  }
}

void BoundedScroll::mouseReleaseEvent(QMouseEvent* event) {
  // No clicks reach the content before it shows.
  if (event->button() == Qt::LeftButton && m_revealed && m_content &&
      m_content->press(event->position() + QPointF(0, offset()), viewport()->width())) {
    event->accept();
    return;
  }
  event->ignore();
}

void BoundedScroll::wheelEvent(QWheelEvent* event) {
  const double delta = event->pixelDelta().isNull() ? event->angleDelta().y() / 120.0 * 3 * kBoundedScrollStep
                                                    : event->pixelDelta().y();
  // At either end the wheel goes on to whatever holds the panel.
  if (scrolls() && scrollBy(delta)) {
    event->accept();
    return;
  }
  event->ignore();
}

}  // namespace Wendrift
