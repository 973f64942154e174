#include "onboarding/MascotViews.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>

#include <cmath>
#include <utility>

#include "onboarding/ZoduArt.h"
#include "ui/FrameTicker.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr double kMascotPi = 3.14159265358979323846;
constexpr int kSplashFadeMs = 400;

struct TrotPose {
  double swing, bob;
};

TrotPose trotPose(double t) {
  double phase = std::fmod(t, 0.5);
  if (phase < 0) phase += 0.5;
  const double p = phase / 0.5;
  return {13 * std::sin(2 * kMascotPi * p), 0.6 * (1 - std::cos(4 * kMascotPi * p))};
}

double typingIndicatorScale(QSizeF size) { return 0.94 * size.height() / ZoduArt::kArtBox.height(); }

}  // namespace

QRectF zoduTypingIndicatorArt(QSizeF size, double t) {
  const double s = typingIndicatorScale(size);
  const double w = ZoduArt::kArtBox.width() * s, h = ZoduArt::kArtBox.height() * s;
  return QRectF((size.width() - w) / 2, (size.height() - h) / 2 - trotPose(t).bob, w, h);
}

void paintZoduTypingIndicator(QPainter& painter, QSizeF size, const QColor& color, double t) {
  const double s = typingIndicatorScale(size);
  const QRectF art = zoduTypingIndicatorArt(size, t);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.translate(art.topLeft());
  painter.scale(s, s);
  painter.translate(-ZoduArt::kArtBox.topLeft());
  ZoduArt::drawSilhouette(painter, color, trotPose(t).swing, 0.55);
  painter.restore();
}

QRectF hopZoduArt(QSizeF size, double hop) {
  const double s = 0.6 * size.height() / ZoduArt::kArtBox.height();
  const double w = ZoduArt::kArtBox.width() * s, h = ZoduArt::kArtBox.height() * s;
  return QRectF(0.5 * size.width() - w / 2, 0.8 * size.height() - h - 170 * hop * s, w, h);
}

void paintHopZodu(QPainter& painter, QSizeF size, double t, ZoduHopPoses* poses) {
  const double s = 0.6 * size.height() / ZoduArt::kArtBox.height();
  const QPointF ground(0.5 * size.width(), 0.8 * size.height());
  const double hop = ZoduArt::hopHeight(t);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double W = (1 - 0.45 * hop) * ZoduArt::kArtBox.width() * s * 0.55;
  painter.setBrush(QColor::fromRgbF(0, 0, 0, float((1 - 0.6 * hop) * 0.12)));
  painter.drawEllipse(QRectF(ground.x() - W / 2, ground.y() - 6, W, 13));
  if (poses) {
    poses->prepare(s, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    poses->paint(painter, ground, hop);
  } else {
    painter.translate(ground);
    painter.scale(s, s);
    painter.translate(-ZoduArt::kGroundPoint);
    ZoduArt::drawHop(painter, hop, &ZoduArt::color);
  }
  painter.restore();
}

ZoduTypingIndicator::ZoduTypingIndicator(QColor color, double height, QWidget* parent)
    : QWidget(parent), m_color(color), m_height(height) {
  setObjectName(QStringLiteral("ZoduTypingIndicator"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(sizeHint());
  new FrameTick(this, FrameTick::kTwentyPerSecondMs);
}

QSize ZoduTypingIndicator::sizeHint() const { return {int(std::lround(1.3 * m_height)), int(std::lround(m_height))}; }

void ZoduTypingIndicator::setColor(QColor color) {
  if (color == m_color) return;
  m_color = color;
  update();
}

void ZoduTypingIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintZoduTypingIndicator(painter, size(), m_color, frameTime());
}

HopZodu::HopZodu(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HopZodu"));
  setAttribute(Qt::WA_TranslucentBackground);
  new FrameTick(this, FrameTick::kSceneFrameMs);
}

void HopZodu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintHopZodu(painter, size(), frameTime(), &m_poses);
}

LaunchSplash::LaunchSplash(QWidget* parent) : QWidget(parent), m_hop(new HopZodu(this)) {
  setObjectName(QStringLiteral("LaunchSplash"));
  // It covers the window: clicks and keys do not reach what is under it.
  setAttribute(Qt::WA_NoMousePropagation);
  // It paints every pixel: what lies under it is not painted until it fades.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_hop->setFixedSize(kHopSize);
  if (auto* host = parentWidget()) {
    setGeometry(host->rect());
    host->installEventFilter(this);
  }
  placeHop();
  raise();
  onThemeChange(this, [this] { update(); });
}

void LaunchSplash::finish() {
  if (m_finishing) return;
  m_finishing = true;
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  auto* effect = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  fade->setDuration(kSplashFadeMs);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  fade->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade, &QPropertyAnimation::finished, this, &QObject::deleteLater);
  fade->start();
}

void LaunchSplash::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ThemeHolder::shared().palette->windowBg);
  if (!std::exchange(m_painted, true)) Q_EMIT firstPainted();
}

void LaunchSplash::resizeEvent(QResizeEvent*) { placeHop(); }

void LaunchSplash::placeHop() { m_hop->move((width() - kHopSize.width()) / 2, (height() - kHopSize.height()) / 2); }

bool LaunchSplash::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace Wendrift
