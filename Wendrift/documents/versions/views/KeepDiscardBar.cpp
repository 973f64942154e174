#include "documents/versions/views/KeepDiscardBar.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

constexpr double kPillHeight = 20;
constexpr double kKeepDiscardPadding = 7;
constexpr double kKeepDiscardSpacing = 3;
constexpr double kSymbolPoints = 8;

QFont titleFont() { return systemFont(10 * ThemeHolder::shared().fontScale.get(), QFont::DemiBold); }

}  // namespace

std::optional<HunkDecision> hunkDecisionNamed(const QString& name) {
  if (name == u"pending") return HunkDecision::pending;
  if (name == u"accept") return HunkDecision::accept;
  if (name == u"reject") return HunkDecision::reject;
  return std::nullopt;
}

KeepDiscardPill::KeepDiscardPill(const QString& icon, const QString& title, QColor (*tint)(), QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_tint(tint) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  onThemeChange(this, [this] {
    updateGeometry();
    update();
  });
}

void KeepDiscardPill::setActive(bool active) {
  if (active == m_active) return;
  m_active = active;
  update();
}

QSize KeepDiscardPill::sizeHint() const {
  const double width = kKeepDiscardPadding + symbolSide(kSymbolPoints) + kKeepDiscardSpacing +
                       QFontMetricsF(titleFont()).horizontalAdvance(text()) + kKeepDiscardPadding;
  return {int(std::ceil(width)), int(kPillHeight)};
}

QColor KeepDiscardPill::foreground(const QColor& tint, bool active) {
  if (!active) return tint;
  return relativeLuminance(tint) > 0.42 ? QColor::fromRgbF(24 / 255.0f, 25 / 255.0f, 27 / 255.0f) : QColor(Qt::white);
}

void KeepDiscardPill::paintEvent(QPaintEvent*) {
  const QColor tint = m_tint();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = box.height() / 2;
  QColor fill = tint;
  if (!m_active) fill.setAlphaF(0.12f);
  if (isDown()) fill = fill.darker(110);
  painter.fillPath(roundedPath(box, radius), fill);
  if (!m_active) {
    QColor outline = tint;
    outline.setAlphaF(0.35f);
    strokeRounded(painter, box, radius, outline);
  }
  const QColor ink = foreground(tint, m_active);
  const QFont font = titleFont();
  const double side = symbolSide(kSymbolPoints);
  const double titleWidth = QFontMetricsF(font).horizontalAdvance(text());
  // The content is centred: a wider pill (a layout's stretch) keeps it in the middle.
  double x = (width() - (side + kKeepDiscardSpacing + titleWidth)) / 2;
  paintSymbol(painter, QRectF(x, (height() - side) / 2, side, side), m_icon, side, ink);
  x += side + kKeepDiscardSpacing;
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

KeepDiscardBar::KeepDiscardBar(HunkDecision decision, std::function<void()> onKeep, std::function<void()> onDiscard,
                               QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  m_keep = new KeepDiscardPill(QStringLiteral("checkmark"), QStringLiteral("Keep"),
                               [] { return ThemeHolder::shared().palette->onlineDot; }, this);
  m_discard = new KeepDiscardPill(QStringLiteral("xmark"), QStringLiteral("Discard"),
                                  [] { return ThemeHolder::shared().palette->error; }, this);
  layout->addWidget(m_keep, 0, Qt::AlignVCenter);
  layout->addWidget(m_discard, 0, Qt::AlignVCenter);
  connect(m_keep, &QAbstractButton::clicked, this, [onKeep = std::move(onKeep)] {
    if (onKeep) onKeep();
  });
  connect(m_discard, &QAbstractButton::clicked, this, [onDiscard = std::move(onDiscard)] {
    if (onDiscard) onDiscard();
  });
  setDecision(decision);
}

void KeepDiscardBar::setDecision(HunkDecision decision) {
  m_keep->setActive(decision == HunkDecision::accept);
  m_discard->setActive(decision == HunkDecision::reject);
}

}  // namespace Wendrift
