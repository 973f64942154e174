#include "documents/notebook/ResultsLoadingPlaceholder.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/FrameTicker.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {
constexpr double kSkeletonPadding = 12;
constexpr double kSkeletonSpacing = 8;
constexpr double kSkeletonBars[] = {12, 10, 10, 10};
}  // namespace

ResultsLoadingPlaceholder::ResultsLoadingPlaceholder(QWidget* parent)
    : QWidget(parent), m_tick(new FrameTick(this, kFrameMs)) {}

bool ResultsLoadingPlaceholder::isAnimating() const { return m_tick->isTicking(); }

double ResultsLoadingPlaceholder::sweepProgress(double t) {
  double phase = std::fmod(t, kPeriod);
  if (phase < 0) phase += kPeriod;
  const double rest = 1 - phase / kPeriod;
  return 1 - rest * rest * rest;
}

QRectF ResultsLoadingPlaceholder::band(double barWidth, double barHeight, double t) {
  const double lead = 0.35 * barWidth;
  const double x = sweepProgress(t) * (barWidth + lead) - lead;
  return QRectF(x, 0, std::max(lead, 40.0), barHeight);
}

void ResultsLoadingPlaceholder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& p = ThemeHolder::shared().palette.get();
  const auto tint = [&p](double light, double dark) {
    return p.isLight ? QColor(0, 0, 0, qRound(light * 255)) : QColor(255, 255, 255, qRound(dark * 255));
  };
  painter.fillRect(rect(), tint(0.06, 0.04));
  const double t = frameTime();
  const double width = std::max(0.0, double(this->width()) - 2 * kSkeletonPadding);
  double y = kSkeletonPadding;
  for (const double height : kSkeletonBars) {
    const QRectF bar(kSkeletonPadding, y, width, height);
    const QPainterPath shape = roundedPath(bar, 3);
    painter.fillPath(shape, tint(0.09, 0.06));
    const QRectF sweep = band(width, height, t).translated(bar.topLeft());
    QLinearGradient shine(sweep.topLeft(), sweep.topRight());
    shine.setColorAt(0, Qt::transparent);
    shine.setColorAt(0.5, tint(0.18, 0.12));
    shine.setColorAt(1, Qt::transparent);
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(sweep, shine);
    painter.restore();
    y += height + kSkeletonSpacing;
  }
}

}  // namespace Wendrift
