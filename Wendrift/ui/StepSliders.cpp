#include "ui/StepSliders.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "ui/AssistantQueryTimeoutSlider.h"
#include "ui/KitAnimations.h"
#include "ui/KitPaintingParts.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {
constexpr double kStepSliderMaxWidth = 460;
constexpr double kStepSliderSpacing = 10;
constexpr double kStepCardHeight = 34;
constexpr double kStepCardWidth = 48;
constexpr double kStepTrackHeight = 20;
constexpr double kStepSpringResponse = 0.14;

QFont stepEndFont() { return systemFont(11 * ThemeHolder::shared().fontScale.get(), QFont::Medium); }
double stepLabelsHeight() { return QFontMetricsF(stepEndFont()).height(); }
QColor stepTone(bool light, double onLight, double onDark) {
  return light ? QColor::fromRgbF(0, 0, 0, float(onLight)) : QColor::fromRgbF(1, 1, 1, float(onDark));
}
}  // namespace

int StepSlider::stepAt(double x, double width, int count) { return timeoutSlotAt(x, width, count); }

StepSlider::StepSlider(Binding<int> step, int count, QString leading, QString trailing, bool animated, QWidget* parent)
    : QWidget(parent),
      m_step(std::move(step)),
      m_count(std::clamp(count, 1, 5)),
      m_leading(std::move(leading)),
      m_trailing(std::move(trailing)),
      m_animated(animated) {
  setFocusPolicy(Qt::NoFocus);
  setMaximumWidth(int(kStepSliderMaxWidth));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  m_drawn = chosen();
  m_spring.setParent(this);
  connect(&m_spring, &QVariantAnimation::valueChanged, this, [this] { update(); });
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

int StepSlider::chosen() const { return m_step.get ? std::clamp(m_step.get(), 0, m_count - 1) : 0; }

QSize StepSlider::sizeHint() const {
  const double h = kStepCardHeight + kStepSliderSpacing + kStepTrackHeight + kStepSliderSpacing + stepLabelsHeight();
  return QSize(int(kStepSliderMaxWidth), int(std::ceil(h)));
}

QSize StepSlider::minimumSizeHint() const { return QSize(int(m_count * (kStepCardWidth + 8)), sizeHint().height()); }

QRectF StepSlider::trackArea() const {
  return QRectF(0, kStepCardHeight + kStepSliderSpacing, width(), kStepTrackHeight);
}

QRectF StepSlider::cardRect(int step) const {
  const double gap = 8;
  const double cell = (width() - gap * (m_count - 1)) / m_count;
  const double left = step * (cell + gap);
  return QRectF(left + (cell - kStepCardWidth) / 2, 0, kStepCardWidth, kStepCardHeight);
}

void StepSlider::refresh() {
  const int now = chosen();
  if (now != m_drawn && m_spring.state() != QAbstractAnimation::Running) m_drawn = now;
  update();
}

double StepSlider::shownStep() const {
  if (m_spring.state() == QAbstractAnimation::Running) return m_spring.currentValue().toDouble();
  return chosen();
}

void StepSlider::choose(int step) {
  step = std::clamp(step, 0, m_count - 1);
  if (step == chosen() || !m_step.set) return;
  const double from = shownStep();
  m_step.set(step);
  if (m_animated && isVisible())
    startSpring(m_spring, from, chosen(), kStepSpringResponse);
  else
    m_spring.stop();
  m_drawn = chosen();
  update();
}

void StepSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  ThemeHolder& theme = ThemeHolder::shared();
  const Palette& palette = theme.palette.get();
  const QColor highlight = theme.highlightColor(&Palette::accent);
  const bool light = palette.isLight;
  const int k = chosen();

  for (int i = 0; i < m_count; ++i) {
    const QRectF card = cardRect(i);
    const bool on = i == k;
    const QPainterPath shape = roundedPath(card.adjusted(0.75, 0.75, -0.75, -0.75), 5);
    painter.fillPath(shape, stepTone(light, 0.075, 0.05));
    painter.strokePath(shape, QPen(on ? highlight : palette.border, on ? 1.5 : 1));
    paintCardContent(painter, card, i, on);
  }

  const QRectF area = trackArea();
  const double w = area.width();
  const double cy = area.center().y();
  painter.fillPath(roundedPath(QRectF(0, cy - 2, w, 4), 2), stepTone(light, 0.21, 0.14));
  painter.setPen(Qt::NoPen);
  painter.setBrush(stepTone(light, 0.45, 0.30));
  for (int i = 0; i < m_count; ++i) painter.drawEllipse(QPointF(timeoutSlotCentre(i, w, m_count), cy), 2.5, 2.5);
  // Step positions are evenly spaced, so a step between two lies between their positions.
  const double shown = std::clamp(shownStep(), 0.0, double(m_count - 1));
  const double x = timeoutSlotCentre(0, w, m_count) + shown * w / m_count;
  painter.fillPath(roundedPath(QRectF(0, cy - 4, x, 8), 4), highlight);
  paintShadow(painter, QRectF(x - 8, cy - 8, 16, 16), 8, ShadowLayer{QColor::fromRgbF(0, 0, 0, 0.25f), 2, QPointF(0, 1)});
  painter.setBrush(Qt::white);
  painter.setPen(QPen(highlight, 2));
  painter.drawEllipse(QPointF(x, cy), 7, 7);

  const QRectF labels(0, area.bottom() + kStepSliderSpacing, w, stepLabelsHeight());
  painter.setFont(stepEndFont());
  painter.setPen(palette.textMuted2);
  painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, m_leading);
  painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, m_trailing);
}

void StepSlider::mousePressEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (trackArea().contains(at)) {
    m_dragging = true;
    choose(stepAt(at.x() - trackArea().left(), trackArea().width(), m_count));
    return;
  }
  // A card's cell takes clicks over its whole share of the row.
  for (int i = 0; i < m_count && at.y() < kStepCardHeight; ++i) {
    const QRectF card = cardRect(i);
    const double cell = (width() - 8.0 * (m_count - 1)) / m_count;
    const double left = card.center().x() - cell / 2;
    if (at.x() >= left && at.x() < left + cell) return choose(i);
  }
}

void StepSlider::mouseMoveEvent(QMouseEvent* event) {
  if (m_dragging && (event->buttons() & Qt::LeftButton))
    choose(stepAt(event->position().x() - trackArea().left(), trackArea().width(), m_count));
}

void StepSlider::mouseReleaseEvent(QMouseEvent* event) {
  m_dragging = false;
  QWidget::mouseReleaseEvent(event);
}

NotebookDensitySlider::NotebookDensitySlider(Binding<int> step, QWidget* parent)
    : StepSlider(std::move(step), 5, QStringLiteral("Sparse"), QStringLiteral("Dense"), true, parent) {}

double NotebookDensitySlider::previewFactor(int step) {
  static constexpr double kFactors[] = {0.5, 0.7, 0.8, 0.9, 0.99};
  return kFactors[std::clamp(step, 0, 4)];
}

void NotebookDensitySlider::paintCardContent(QPainter& painter, const QRectF& card, int step, bool chosen) const {
  const Palette& palette = ThemeHolder::shared().palette.get();
  const QColor highlight = ThemeHolder::shared().highlightColor(&Palette::accent);
  QRectF bar = card.adjusted(5, 6, -5, -6);
  const double width = bar.width() * previewFactor(step);
  bar = QRectF(bar.center().x() - width / 2, bar.top(), width, bar.height());
  QColor fill = chosen ? highlight : stepTone(palette.isLight, 0.15, 0.10);
  if (chosen) fill.setAlphaF(0.12f);
  QColor outline = chosen ? highlight : palette.border;
  if (chosen) outline.setAlphaF(0.7f);
  const QPainterPath shape = roundedPath(bar, 2.5);
  painter.fillPath(shape, fill);
  painter.strokePath(shape, QPen(outline, 1));
}

FontSizeSlider::FontSizeSlider(Binding<int> step, int count, QWidget* parent)
    : StepSlider(std::move(step), count, QStringLiteral("Smaller"), QStringLiteral("Larger"), false, parent) {}

double FontSizeSlider::sampleSize(int step) {
  static constexpr double kScales[] = {0.85, 0.925, 1.0, 1.075, 1.15};
  return 15 * kScales[std::clamp(step, 0, 4)];
}

void FontSizeSlider::paintCardContent(QPainter& painter, const QRectF& card, int step, bool chosen) const {
  const Palette& palette = ThemeHolder::shared().palette.get();
  painter.setFont(systemFont(sampleSize(step), QFont::DemiBold));
  painter.setPen(chosen ? ThemeHolder::shared().highlightColor(&Palette::accent) : palette.textMuted);
  painter.drawText(card, Qt::AlignCenter, QStringLiteral("A"));
  painter.setPen(Qt::NoPen);
}

}  // namespace Wendrift
