#include "documents/chrome/DocumentToastBanner.h"

#include <QPainter>

#include <chrono>
#include <cmath>

#include "model/AppModel.h"
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

using namespace std::chrono_literals;
constexpr auto kTimeOnScreen = 2000ms;
constexpr auto kFadeOut = 260ms;

}  // namespace

DocumentToastBanner::DocumentToastBanner(AppModel& model, const QString& tabID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(tabID) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  m_appearance.setDuration(320);
  m_appearance.setEasingCurve(QEasingCurve::OutCubic);
  connect(&m_appearance, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_shown = value.toDouble();
    update();
  });
  connect(&m_appearance, &QVariantAnimation::finished, this, [this] { placeInArea(); });
  m_model.tabViewStateService().documentToastByTab.subscribe(this, m_tabID, [this] {
    keyMaybeChanged();
    update();
  });
  onThemeChange(this, [this] { update(); });
  m_key = currentKey();
}

std::optional<int> DocumentToastBanner::currentKey() const {
  const auto* found = m_model.tabViewStateService().documentToastByTab.find(m_tabID);
  if (!found) return std::nullopt;
  return found->token;
}

QString DocumentToastBanner::shownText() const {
  if (!m_visible) return {};
  const auto* found = m_model.tabViewStateService().documentToastByTab.find(m_tabID);
  return !found ? QString() : found->text;
}

void DocumentToastBanner::keyMaybeChanged() {
  const auto key = currentKey();
  if (key == m_key) return;
  m_key = key;
  if (isVisible()) restart();
}

void DocumentToastBanner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_key = currentKey();
  restart();
}

void DocumentToastBanner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  cancelTask();
  // A banner that comes back starts afresh and shows a stored toast again in full.
  m_shownToken = 0;
  m_visible = false;
  m_appearance.stop();
  m_shown = 0;
  placeInArea();
}

void DocumentToastBanner::restart() {
  cancelTask();
  start();
}

void DocumentToastBanner::cancelTask() {
  const Phase phase = std::exchange(m_phase, Phase::idle);
  m_wait.reset();
  // A cancelled fade still ends the way a finished one does: the toast goes only when it is
  // still this task's.
  if (phase == Phase::fading) finish(m_taskToken);
}

void DocumentToastBanner::start() {
  const auto* found = m_model.tabViewStateService().documentToastByTab.find(m_tabID);
  if (!found) return;
  const int token = found->token;
  if (token == m_shownToken) return;
  m_shownToken = token;
  m_taskToken = token;
  setVisibleAnimated(true);
  m_phase = Phase::showing;
  m_wait.emplace(KitTiming::after(kTimeOnScreen, this, [this, token] { fadeOut(token); }));
}

void DocumentToastBanner::fadeOut(int token) {
  setVisibleAnimated(false);
  m_phase = Phase::fading;
  m_wait.emplace(KitTiming::after(kFadeOut, this, [this, token] {
    m_phase = Phase::idle;
    finish(token);
  }));
}

void DocumentToastBanner::finish(int token) {
  const auto* found = m_model.tabViewStateService().documentToastByTab.find(m_tabID);
  if (!found || found->token != token) return;
  m_model.tabViewStateService().documentToastByTab.remove(m_tabID);
}

void DocumentToastBanner::setArea(const QRect& area) {
  m_area = area;
  placeInArea();
}

void DocumentToastBanner::placeInArea() {
  const bool drawn = m_visible || m_shown > 0.001;
  setGeometry(drawn ? m_area : QRect(m_area.bottomLeft(), QSize(0, 0)));
}

void DocumentToastBanner::setVisibleAnimated(bool visible) {
  if (m_visible == visible) return;
  m_visible = visible;
  placeInArea();
  m_appearance.stop();
  m_appearance.setStartValue(m_shown);
  m_appearance.setEndValue(visible ? 1.0 : 0.0);
  m_appearance.start();
  update();
}

void DocumentToastBanner::paintEvent(QPaintEvent*) {
  const auto* found = m_model.tabViewStateService().documentToastByTab.find(m_tabID);
  if (m_shown <= 0.001 || !found) return;
  const auto& palette = ThemeHolder::shared().palette.get();
  const QFont font = systemFont(11.5 * ThemeHolder::shared().fontScale.get(), QFont::Medium);
  const QFontMetricsF metrics(font);
  const double iconSide = symbolSide(10.5);
  const double maxText = std::max(40.0, width() - 80.0);
  const QString text = metrics.elidedText(found->text, Qt::ElideRight, maxText);
  const double rowWidth = iconSide + 6 + metrics.horizontalAdvance(text);
  const double capsuleHeight = std::max(iconSide, metrics.height()) + 14;
  const QRectF capsule((width() - rowWidth - 26) / 2, height() - 12 - capsuleHeight + (1 - m_shown) * 16,
                       rowWidth + 26, capsuleHeight);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(m_shown);
  paintShadow(painter, capsule, capsule.height() / 2, {QColor(0, 0, 0, 36), 8, QPointF(0, 2)});
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette.modalBg);
  painter.drawPath(roundedPath(capsule, capsule.height() / 2));
  strokeRounded(painter, capsule, capsule.height() / 2, palette.border);
  const QRectF row = capsule.adjusted(13, 7, -13, -7);
  paintSymbol(painter, QRectF(row.left(), row.top(), iconSide, row.height()), found->systemImage, iconSide,
              palette.textMid);
  painter.setFont(font);
  painter.setPen(palette.textMid);
  painter.drawText(row.adjusted(iconSide + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace Wendrift
