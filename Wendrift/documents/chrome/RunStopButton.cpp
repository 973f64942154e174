#include "documents/chrome/RunStopButton.h"

#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>

#include "documents/chrome/DocumentChrome.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

using namespace std::chrono_literals;

// Seconds on the kit's clock since 1 January 2001, the phase of every pulse and spinner.
double clockSeconds() {
  static const auto reference = std::chrono::sys_days{std::chrono::year{2001} / 1 / 1};
  const auto wall = KitTiming::clock().wallNow();
  return std::chrono::duration<double>(wall - reference).count();
}

QDateTime clockDate() {
  const auto wall = KitTiming::clock().wallNow();
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
}

// What the elapsed label shows for its fields. The clock is read only for a live count: a date
// made from it looks the time zone up again, and the toolbar asks at every change of the document.
std::optional<DocumentChrome::ElapsedText> elapsedLabelText(const ElapsedLabel::Fields& fields) {
  const QDateTime now = fields.running && fields.start ? clockDate() : QDateTime();
  return DocumentChrome::elapsedText(fields.running, fields.start, fields.finalText, fields.stopping, now);
}

}  // namespace

RunStopButton::RunStopButton(Fields fields, QWidget* parent) : QAbstractButton(parent), m_fields(std::move(fields)) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(30 + 2 * kRingMargin, 30 + 2 * kRingMargin);
  m_pulse.setStartValue(0.0);
  m_pulse.setEndValue(1.0);
  m_pulse.setDuration(1000);
  m_pulse.setLoopCount(-1);
  connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
  connect(this, &QAbstractButton::clicked, this, [this] { clicked_(); });
  onThemeChange(this, [this] { update(); });
  apply();
}

void RunStopButton::setFields(Fields fields) {
  // A toolbar refresh hands the same look with new callbacks at every change of the document; the
  // button sits on see-through chrome, so a repaint of it repaints what lies under it too.
  const bool sameLook = fields.running == m_fields.running && fields.stopping == m_fields.stopping &&
                        fields.runIcon == m_fields.runIcon;
  m_fields = std::move(fields);
  apply();
  if (!sameLook) update();
}

void RunStopButton::apply() {
  using namespace DocumentChrome;
  setEnabled(runStopEnabled(m_fields.running, m_fields.disabled, m_fields.stopping));
  setToolTip(runStopHelp(m_fields.running, m_fields.stopping, m_fields.runHelp));
  const bool animate = m_fields.running && isVisible();
  if (animate && m_pulse.state() != QAbstractAnimation::Running) m_pulse.start();
  if (!animate) m_pulse.stop();
}

void RunStopButton::clicked_() {
  switch (DocumentChrome::runStopClick(m_fields.running, m_fields.stopping)) {
    case DocumentChrome::RunStopClick::none: return;
    case DocumentChrome::RunStopClick::stop:
      if (m_fields.onStop) m_fields.onStop();
      return;
    case DocumentChrome::RunStopClick::run:
      if (m_fields.onRun) m_fields.onRun();
      return;
  }
}

bool RunStopButton::hitButton(const QPoint& pos) const {
  const QPointF centre(15 + kRingMargin, 15 + kRingMargin);
  const QPointF d = QPointF(pos) - centre;
  return d.x() * d.x() + d.y() * d.y() <= 15.0 * 15.0;
}

void RunStopButton::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  apply();
}

void RunStopButton::hideEvent(QHideEvent* event) {
  QAbstractButton::hideEvent(event);
  m_pulse.stop();
}

void RunStopButton::paintEvent(QPaintEvent*) {
  using namespace DocumentChrome;
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = QRectF(kRingMargin, kRingMargin, 30, 30).adjusted(0.5, 0.5, -0.5, -0.5);
  const QRect box(kRingMargin, kRingMargin, 30, 30);
  switch (runStopState(m_fields.running, m_fields.stopping)) {
    case RunStopState::stopping: {
      QColor fill = palette.error;
      fill.setAlphaF(0.45);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawEllipse(circle);
      // A small spinner: an arc turning once a second.
      QPen pen(readableTextColor(palette.error), 2);
      pen.setCapStyle(Qt::RoundCap);
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      const double phase = clockSeconds() - std::floor(clockSeconds());
      painter.drawArc(QRectF(box).adjusted(9, 9, -9, -9), int(-phase * 360 * 16), 270 * 16);
      break;
    }
    case RunStopState::running: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette.error);
      painter.drawEllipse(circle);
      paintSymbol(painter, box, QStringLiteral("stop.fill"), symbolSide(10), readableTextColor(palette.error));
      // The widget's margin leaves the ring room to grow to 1.45 times the button.
      const auto ring = pulseRing(clockSeconds());
      QColor stroke = palette.error;
      stroke.setAlphaF(ring.opacity);
      painter.setPen(QPen(stroke, 2));
      painter.setBrush(Qt::NoBrush);
      const double radius = 14.5 * ring.scale;
      painter.drawEllipse(circle.center(), radius, radius);
      break;
    }
    case RunStopState::idle: {
      QLinearGradient gradient(0, box.top(), 0, box.bottom());
      gradient.setColorAt(0, palette.runTop);
      gradient.setColorAt(1, palette.runBot);
      painter.setPen(Qt::NoPen);
      painter.setBrush(gradient);
      painter.drawEllipse(circle);
      painter.setOpacity(isEnabled() ? 1.0 : 0.5);
      paintSymbol(painter, QRectF(box).translated(0.5, 0), m_fields.runIcon, symbolSide(11),
                  readableTextColor(palette.runTop));
      break;
    }
  }
}

ElapsedLabel::ElapsedLabel(Fields fields, QWidget* parent) : QWidget(parent), m_fields(std::move(fields)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  onThemeChange(this, [this] {
    // The font and colours changed under the same text.
    updateGeometry();
    update();
    refresh();
  });
  refresh();
}

void ElapsedLabel::setFields(Fields fields) {
  m_fields = std::move(fields);
  refresh();
}

QString ElapsedLabel::shownText() const {
  const auto text = elapsedLabelText(m_fields);
  return text ? text->text : QString();
}

QSize ElapsedLabel::sizeHint() const {
  const QString text = shownText();
  if (text.isEmpty()) return {0, 0};
  const QFontMetricsF metrics(ThemeHolder::shared().monoFont(11.5));
  return QSize(int(std::ceil(metrics.horizontalAdvance(text))) + 2, int(std::ceil(metrics.height())));
}

void ElapsedLabel::refresh() {
  const bool live = m_fields.running && m_fields.start && !m_fields.stopping;
  if (live) {
    if (!m_tick) scheduleTick();
  } else {
    m_tick.reset();
  }
  const QString text = shownText();
  setVisible(!text.isEmpty());
  // Refreshed at every change of the document: the same text and colour are neither measured nor
  // painted again (the label is see-through, so a repaint reaches the toolbar under it).
  const bool stopping = m_fields.stopping;
  if (text != m_shown || stopping != m_shownStopping) {
    updateGeometry();
    update();
  }
  m_shownStopping = stopping;
  if (text != m_shown) {
    m_shown = text;
    Q_EMIT shownTextChanged(text);
  }
}

void ElapsedLabel::scheduleTick() {
  m_tick.emplace(KitTiming::after(100ms, this, [this] {
    m_tick.reset();
    refresh();
  }));
}

void ElapsedLabel::paintEvent(QPaintEvent*) {
  const auto text = elapsedLabelText(m_fields);
  if (!text) return;
  const auto& palette = ThemeHolder::shared().palette.get();
  QPainter painter(this);
  QFont font = ThemeHolder::shared().monoFont(11.5);
  painter.setFont(font);
  painter.setPen(text->stopping ? palette.textMuted : palette.onlineDot);
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text->text);
}

}  // namespace Wendrift
