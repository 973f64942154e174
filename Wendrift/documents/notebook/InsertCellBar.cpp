#include "documents/notebook/InsertCellBar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "ui/ClockedFade.h"
#include "ui/KitTiming.h"
#include "ui/SymbolButton.h"
#include "ui/SymbolIcon.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

InsertPill::InsertPill(std::function<void(NotebookCellKind)> onInsert, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(2);
  struct Segment {
    NotebookCellKind kind;
    const char* symbol;
    const char* label;
  };
  for (const Segment& segment : {Segment{NotebookCellKind::sql, "curlybraces", "Add SQL cell"},
                                 Segment{NotebookCellKind::markdown, "text.alignleft", "Add text cell"},
                                 Segment{NotebookCellKind::chart, "chart.bar.xaxis", "Add chart cell"}}) {
    const QString symbol = QString::fromLatin1(segment.symbol);
    auto* button = new SymbolButton(QSize(30, 22), 11, [symbol]() {
      const Palette& p = ThemeHolder::shared().palette.get();
      return SymbolButton::Look{symbol, p.textMuted, {}, 0};
    });
    button->setToolTip(QString::fromLatin1(segment.label));
    button->setObjectName(QStringLiteral("insert-") + rawValue(segment.kind));
    button->setCursor(Qt::PointingHandCursor);
    const NotebookCellKind kind = segment.kind;
    connect(button, &SymbolButton::clicked, this, [onInsert, kind] {
      if (onInsert) onInsert(kind);
    });
    row->addWidget(button);
  }
  setFixedHeight(26);
}

void InsertPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Palette& p = ThemeHolder::shared().palette.get();
  painter.setPen(QPen(p.border, 1));
  painter.setBrush(p.headerBg);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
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
  const QSize pill = m_pill->sizeHint();
  m_pill->setGeometry((width() - pill.width()) / 2, (height() - 26) / 2, pill.width(), 26);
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
