#include "mcp/views/SegControl.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/KitPaintingParts.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

constexpr int kSegPad = 2;
constexpr int kSegGap = 3;
constexpr int kSegHeight = 24;
constexpr int kSegLabelPad = 12;

QColor segTint(double light, double dark) {
  return ThemeHolder::shared().palette->tint(light, dark);
}

QString levelLabel(ToolPermission level) {
  switch (level) {
    case ToolPermission::automatic: return QStringLiteral("Auto");
    case ToolPermission::ask: return QStringLiteral("Ask");
    case ToolPermission::deny: return QStringLiteral("Deny");
  }
  return QString();
}

}  // namespace

QColor permissionLevelColor(const std::optional<ToolPermission>& level) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  if (!level) return palette.textMuted;
  switch (*level) {
    case ToolPermission::automatic: return palette.onlineDot;
    case ToolPermission::ask: return palette.amber;
    case ToolPermission::deny: return palette.error;
  }
  return palette.textMuted;
}

SegControl::SegControl(Look look, std::function<void(std::optional<ToolPermission>)> onPick, QWidget* parent)
    : QWidget(parent), m_look(std::move(look)), m_onPick(std::move(onPick)) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

void SegControl::setCurrent(std::optional<ToolPermission> current) {
  if (m_current == current) return;
  m_current = current;
  update();
}

QFont SegControl::segmentFont() { return systemFont(11 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold); }

QSize SegControl::sizeHint() const { return stripSize(labels(m_look), segmentFont()); }

QStringList SegControl::labels(const Look& look) {
  QStringList labels;
  for (const auto& option : look.options)
    labels.append(!option ? look.nilLabel : look.overrides.value(*option, levelLabel(*option)));
  return labels;
}

QList<QRect> SegControl::segmentRects(const QStringList& labels, const QFont& font) {
  const QFontMetrics metrics(font);
  QList<QRect> rects;
  int x = kSegPad;
  for (const QString& label : labels) {
    const int width = metrics.horizontalAdvance(label) + 2 * kSegLabelPad;
    rects.append(QRect(x, kSegPad, width, kSegHeight));
    x += width + kSegGap;
  }
  return rects;
}

QSize SegControl::stripSize(const QStringList& labels, const QFont& font) {
  const QList<QRect> rects = segmentRects(labels, font);
  const int right = rects.isEmpty() ? kSegPad : rects.last().right() + 1;
  return {right + kSegPad, kSegHeight + 2 * kSegPad};
}

void SegControl::paint(QPainter& painter, QPoint origin, const Look& look,
                       const std::optional<ToolPermission>& selected, const QFont& font) {
  const Palette& palette = ThemeHolder::shared().palette.get();
  const QStringList texts = labels(look);
  const QSize size = stripSize(texts, font);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(origin);
  const QRectF strip = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillPath(roundedPath(strip, 8), palette.inputBgDark);
  strokeRounded(painter, strip, 8, segTint(0.105, 0.07), 1);
  const QList<QRect> rects = segmentRects(texts, font);
  painter.setFont(font);
  for (int i = 0; i < rects.size(); ++i) {
    const bool isSelected = look.options[i] == selected;
    const QColor colour = permissionLevelColor(look.options[i]);
    if (isSelected) {
      QColor fill = colour;
      fill.setAlphaF(0.16f);
      QColor line = colour;
      line.setAlphaF(0.5f);
      const QRectF shape = QRectF(rects[i]).adjusted(0.5, 0.5, -0.5, -0.5);
      painter.fillPath(roundedPath(shape, 6), fill);
      strokeRounded(painter, shape, 6, line, 1);
    }
    painter.setPen(!isSelected ? palette.textFaint : (look.options[i] ? colour : palette.text));
    painter.drawText(rects[i], Qt::AlignCenter, texts[i]);
  }
  painter.restore();
}

int SegControl::hit(const QStringList& labels, const QFont& font, QPoint point) {
  const QList<QRect> rects = segmentRects(labels, font);
  for (int i = 0; i < rects.size(); ++i)
    if (rects[i].adjusted(0, -kSegPad, 0, kSegPad).contains(point)) return i;
  return -1;
}

void SegControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QPoint(0, 0), m_look, m_current, segmentFont());
}

void SegControl::mouseReleaseEvent(QMouseEvent* event) {
  if (!isEnabled()) return;
  const int index = hit(labels(m_look), segmentFont(), event->position().toPoint());
  if (index < 0) return;
  m_current = m_look.options[index];
  update();
  if (m_onPick) m_onPick(m_look.options[index]);
}

}  // namespace Wendrift
