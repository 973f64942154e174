#include "documents/notebook/InsertCellBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/ClockedFade.h"
#include "ui/KitPaintingParts.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

namespace {

// One segment of the pill: its symbol brightens and a capsule fills behind it while hovered.
class InsertSegment : public SymbolButton {
 public:
  InsertSegment(const QString& symbol, QWidget* parent)
      : SymbolButton(QSize(26, 22), 11, {}, parent) {
    setAttribute(Qt::WA_Hover);
    setLook([this, symbol] {
      const Palette& p = ThemeHolder::shared().palette.get();
      const bool hover = underMouse();
      const QColor fill = !hover ? QColor() : p.isLight ? QColor(0, 0, 0, int(0.15 * 255)) : QColor(255, 255, 255, int(0.10 * 255));
      return SymbolButton::Look{symbol, hover ? p.textHi : p.textMuted, fill, 11};
    });
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return SymbolButton::event(e);
  }
};

constexpr double kPillShadowBlur = 5;

}  // namespace

InsertPill::InsertPill(std::function<void(NotebookCellKind)> onInsert, QWidget* parent) : QWidget(parent) {
  auto* centre = new QHBoxLayout(this);
  centre->setContentsMargins(0, 0, 0, 0);
  m_capsule = new QWidget(this);
  auto* row = new QHBoxLayout(m_capsule);
  row->setContentsMargins(3, 3, 3, 3);
  row->setSpacing(2);
  // The plus is a drawing, not a button: 7 points before it, 2 after.
  row->addSpacing(7);
  auto* plus = new QLabel(m_capsule);
  plus->setObjectName(QStringLiteral("insert-plus"));
  plus->setPixmap(symbolPixmap(QStringLiteral("plus"), symbolSide(10), ThemeHolder::shared().palette->textFaint2,
                               devicePixelRatioF()));
  row->addWidget(plus);
  row->addSpacing(2);
  struct Segment {
    NotebookCellKind kind;
    const char* symbol;
    const char* label;
  };
  for (const Segment& segment : {Segment{NotebookCellKind::sql, "curlybraces", "SQL"},
                                 Segment{NotebookCellKind::markdown, "text.alignleft", "Text"},
                                 Segment{NotebookCellKind::chart, "chart.bar.xaxis", "Chart"}}) {
    auto* button = new InsertSegment(QString::fromLatin1(segment.symbol), m_capsule);
    button->setToolTip(QString::fromLatin1(segment.label));
    button->setObjectName(QStringLiteral("insert-") + rawValue(segment.kind));
    button->setCursor(Qt::PointingHandCursor);
    const NotebookCellKind kind = segment.kind;
    connect(button, &SymbolButton::clicked, this, [onInsert, kind] {
      if (onInsert) onInsert(kind);
    });
    row->addWidget(button);
  }
  centre->addStretch(1);
  centre->addWidget(m_capsule, 0, Qt::AlignVCenter);
  centre->addStretch(1);
  setFixedHeight(kHeight);
}

QRectF InsertPill::capsuleRect() const { return QRectF(m_capsule->geometry()); }

void InsertPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& p = ThemeHolder::shared().palette.get();
  // The line fades in over its first third and out over its last.
  QLinearGradient line(0, 0, width(), 0);
  line.setColorAt(0, Qt::transparent);
  line.setColorAt(1.0 / 3, p.border);
  line.setColorAt(2.0 / 3, p.border);
  line.setColorAt(1, Qt::transparent);
  painter.fillRect(QRect(0, height() / 2, width(), 1), line);
  const QRectF box = capsuleRect();
  const double radius = box.height() / 2;
  paintShadow(painter, box, radius, ShadowLayer{QColor(0, 0, 0, int(0.18 * 255)), kPillShadowBlur, QPointF(0, 1)});
  painter.fillPath(roundedPath(box, radius), p.headerBg);
  strokeRounded(painter, box, radius, p.border, 1);
}

InsertCellBar::InsertCellBar(std::function<void(NotebookCellKind)> onInsert, QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_Hover);
  m_pill = new InsertPill(std::move(onInsert), this);
  m_pill->hide();
  m_fade = new ClockedFade(m_pill, kFadeDuration, QEasingCurve::OutCubic);
}

bool InsertCellBar::isRevealed() const { return m_fade->shown(); }

void InsertCellBar::setHovering(bool hovering) {
  if (hovering == m_hovering) return;
  m_hovering = hovering;
  m_wait.reset();
  if (!hovering) {
    m_fade->setShown(false);
    update();
    return;
  }
  m_wait.emplace(KitTiming::after(kRevealDelay, this, [this] {
    m_wait.reset();
    if (!m_hovering) return;
    m_pill->raise();
    m_fade->setShown(true);
    update();
  }));
}

void InsertCellBar::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovering(true);
}

void InsertCellBar::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovering(false);
}

void InsertCellBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_pill->setGeometry(0, (height() - InsertPill::kHeight) / 2, width(), InsertPill::kHeight);
}

void InsertCellBar::paintEvent(QPaintEvent*) {
  if (isRevealed() || !m_hovering) return;
  QPainter painter(this);
  const Palette& p = ThemeHolder::shared().palette.get();
  const int mid = height() / 2;
  painter.setPen(QPen(p.border, 1));
  painter.drawLine(0, mid, width() / 2 - 12, mid);
  painter.drawLine(width() / 2 + 12, mid, width(), mid);
  paintSymbol(painter, QRectF(width() / 2 - 8, mid - 8, 16, 16), QStringLiteral("plus"), symbolSide(10), p.textFaint2);
}

}  // namespace Wendrift
