#include "ui/AssistantQueryTimeoutSlider.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/KitAnimations.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

int timeoutSlotIndex(std::int64_t value, const QList<std::int64_t>& steps) {
  if (steps.isEmpty()) return -1;
  const qsizetype exact = steps.indexOf(value);
  if (exact >= 0) return int(exact);
  if (steps.size() == 1) return 0;
  int best = 0;
  for (int i = 1; i < steps.size(); ++i) {
    // Unsigned distances cannot overflow, whatever the steps and the value.
    auto distance = [&](std::int64_t step) {
      return step > value ? std::uint64_t(step) - std::uint64_t(value) : std::uint64_t(value) - std::uint64_t(step);
    };
    if (distance(steps[i]) < distance(steps[best])) best = i;
  }
  return best;
}

QString durationLabel(std::int64_t seconds) {
  if (seconds < 60) return QStringLiteral("%1s").arg(seconds);
  if (seconds < 3600) return QStringLiteral("%1m").arg(seconds / 60);
  return QStringLiteral("%1h").arg(seconds / 3600);
}

int timeoutSlotAt(double x, double width, int count) {
  if (count <= 0) return -1;
  const double raw = count * x / std::max(width, 1.0) - 0.5;
  const long rounded = std::lround(raw);
  return int(std::clamp<long>(rounded, 0, count - 1));
}

double timeoutSlotCentre(int index, double width, int count) { return (index + 0.5) * width / std::max(count, 1); }

namespace {
constexpr double kPadding = 12;
constexpr double kSpacing = 10;
constexpr double kTrackHeight = 20;

QFont captionFont() { return systemFont(13 * ThemeHolder::shared().fontScale.get(), QFont::Medium); }
QFont endFont() { return systemFont(11 * ThemeHolder::shared().fontScale.get(), QFont::Medium); }
double topRowHeight() {
  return std::max(QFontMetricsF(captionFont()).height(), QFontMetricsF(ThemeHolder::shared().monoFont(13, QFont::Medium)).height());
}
}  // namespace

AssistantQueryTimeoutSlider::AssistantQueryTimeoutSlider(std::int64_t value, std::function<void(std::int64_t)> set,
                                                         QList<std::int64_t> steps, QWidget* parent)
    : QWidget(parent), m_value(value), m_set(std::move(set)), m_steps(std::move(steps)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_spring.setParent(this);
  connect(&m_spring, &QVariantAnimation::valueChanged, this, [this] { update(); });
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

void AssistantQueryTimeoutSlider::setValue(std::int64_t value) {
  if (m_value == value) return;
  const double from = shownSlot();
  m_value = value;
  const int to = timeoutSlotIndex(value, m_steps);
  if (m_inDrag && isVisible() && from >= 0 && to >= 0) {
    startSpring(m_spring, from, to, 0.14);
  } else {
    m_spring.stop();
  }
  update();
}

double AssistantQueryTimeoutSlider::shownSlot() const {
  if (m_spring.state() == QAbstractAnimation::Running) return m_spring.currentValue().toDouble();
  return timeoutSlotIndex(m_value, m_steps);
}

QRectF AssistantQueryTimeoutSlider::trackRect() const {
  return QRectF(0, kPadding + topRowHeight() + kSpacing, width(), kTrackHeight);
}

QSize AssistantQueryTimeoutSlider::sizeHint() const {
  const double h = 2 * kPadding + topRowHeight() + kSpacing + kTrackHeight + kSpacing + QFontMetricsF(endFont()).height();
  return QSize(320, int(std::ceil(h)));
}

void AssistantQueryTimeoutSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  const QColor highlight = theme.highlightColor(&Palette::accent);
  const int k = timeoutSlotIndex(m_value, m_steps);
  const int n = int(m_steps.size());
  const double w = width();

  const QRectF top(0, kPadding, w, topRowHeight());
  painter.setFont(captionFont());
  painter.setPen(palette.textHi);
  painter.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, tr("Timeout"));
  if (k >= 0) {
    painter.setFont(theme.monoFont(13, QFont::Medium));
    painter.setPen(highlight);
    painter.drawText(top, Qt::AlignRight | Qt::AlignVCenter, durationLabel(m_steps[k]));
  }

  const QRectF track = trackRect();
  const double cy = track.center().y();
  const bool light = palette.isLight;
  painter.fillPath(roundedPath(QRectF(0, cy - 2, w, 4), 2),
                   light ? QColor::fromRgbF(0, 0, 0, 0.21f) : QColor::fromRgbF(1, 1, 1, 0.14f));
  painter.setPen(Qt::NoPen);
  painter.setBrush(light ? QColor::fromRgbF(0, 0, 0, 0.45f) : QColor::fromRgbF(1, 1, 1, 0.30f));
  for (int i = 0; i < n; ++i) painter.drawEllipse(QPointF(timeoutSlotCentre(i, w, n), cy), 2.5, 2.5);
  if (k >= 0) {
    // Slot centres are evenly spaced, so a slot between two lies between their centres.
    const double slot = std::clamp(shownSlot(), 0.0, double(n - 1));
    const int below = std::min(int(std::floor(slot)), n - 1);
    const double x = timeoutSlotCentre(below, w, n) +
                     (below + 1 < n ? (slot - below) * (timeoutSlotCentre(below + 1, w, n) - timeoutSlotCentre(below, w, n)) : 0);
    painter.fillPath(roundedPath(QRectF(0, cy - 4, x, 8), 4), highlight);
    paintShadow(painter, QRectF(x - 8, cy - 8, 16, 16), 8, ShadowLayer{QColor::fromRgbF(0, 0, 0, 0.25f), 2, QPointF(0, 1)});
    painter.setBrush(Qt::white);
    painter.setPen(QPen(highlight, 2));
    painter.drawEllipse(QPointF(x, cy), 7, 7);
  }

  if (n > 0) {
    const QRectF bottom(0, track.bottom() + kSpacing, w, QFontMetricsF(endFont()).height());
    painter.setFont(endFont());
    painter.setPen(palette.textMuted2);
    painter.drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, durationLabel(m_steps.first()));
    painter.drawText(bottom, Qt::AlignRight | Qt::AlignVCenter, durationLabel(m_steps.last()));
  }
}

void AssistantQueryTimeoutSlider::mousePressEvent(QMouseEvent* event) {
  if (!trackRect().contains(event->position())) return QWidget::mousePressEvent(event);
  dragTo(event->position().x());
}

void AssistantQueryTimeoutSlider::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) dragTo(event->position().x());
}

void AssistantQueryTimeoutSlider::dragTo(double x) {
  if (m_steps.isEmpty()) return;
  const int i = timeoutSlotAt(x, width(), int(m_steps.size()));
  if (m_steps[i] == m_value || !m_set) return;
  m_inDrag = true;
  m_set(m_steps[i]);
  m_inDrag = false;
}

}  // namespace Wendrift
