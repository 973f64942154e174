#include "WendCharts/TooltipPanel.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace WendCharts {

namespace {
constexpr double kRowHeight = 16;
constexpr double kRowGap = 3;
constexpr double kShadowPad = 0;  // the card fills the widget; its shadow is the caller's margin
}  // namespace

TooltipPanel::TooltipPanel(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground);
}

void TooltipPanel::setContent(const HoverInfo& info, const WendChartTheme& theme, bool singleSeries, bool pinned,
                              const QSet<QString>& hidden, Callbacks callbacks) {
  if (info != m_info) m_scroll = 0;
  m_info = info;
  m_theme = theme;
  m_singleSeries = singleSeries;
  m_pinned = pinned;
  m_hidden = hidden;
  m_callbacks = std::move(callbacks);
  if (!pinned) m_hoveredRow.reset();
  setFixedSize(sizeHint());
  update();
}

QRectF TooltipPanel::pinRect() const {
  if (!m_pinned) return {};
  return QRectF(10, 6 + 4, 8, 8);
}

double TooltipPanel::headerHeight() const { return (m_pinned ? 6 : 8) + 16 + 4; }

namespace {
double rowsContentHeight(qsizetype rows) {
  const auto n = double(rows);
  return n * kRowHeight + std::max(0.0, n - 1) * kRowGap + 2 + 8;
}
}  // namespace

double TooltipPanel::rowsHeight() const { return std::min(rowsContentHeight(m_info.rows.size()), kRowsMaxHeight); }

QSize TooltipPanel::sizeHint() const { return QSize(int(kWidth), int(std::ceil(headerHeight() + rowsHeight()))); }

QRectF TooltipPanel::rowRect(int i) const {
  const double top = headerHeight() + 2 + i * (kRowHeight + kRowGap) - m_scroll;
  return QRectF(kShadowPad, top, kWidth, kRowHeight);
}

QRectF TooltipPanel::closeRect() const {
  if (!m_pinned || !m_callbacks.onClose) return {};
  return QRectF(kWidth - 10 - 16, (m_pinned ? 6 : 8), 16, 16);
}

QString TooltipPanel::helpTextAt(QPointF p) const {
  return closeRect().contains(p) ? QStringLiteral("Unpin") : QString();
}

bool TooltipPanel::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QString text = helpTextAt(help->pos());
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), text, this, closeRect().toAlignedRect());
  }
  return true;
}

bool TooltipPanel::interactive(int row) const {
  return m_pinned && row >= 0 && row < m_info.rows.size() && !m_info.rows[row].name.isEmpty();
}

std::optional<int> TooltipPanel::rowAt(QPointF p) const {
  if (p.y() < headerHeight() || p.y() >= headerHeight() + rowsHeight()) return std::nullopt;
  for (int i = 0; i < m_info.rows.size(); ++i) {
    if (rowRect(i).contains(p)) return i;
  }
  return std::nullopt;
}

void TooltipPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card(0.5, 0.5, width() - 1, height() - 1);
  QPainterPath shape;
  shape.addRoundedRect(card, 6, 6);
  painter.fillPath(shape, m_theme.tooltipBackground);
  painter.setPen(QPen(m_pinned ? withOpacity(m_theme.gradientStart, 0.55) : m_theme.tooltipBorder, 1));
  painter.drawPath(shape);
  // Header.
  const double top = m_pinned ? 6 : 8;
  double x = 10;
  if (m_pinned) {
    // A push pin leaning left: a round head and its needle down to the lower left corner.
    const QRectF mark = pinRect();
    painter.setPen(QPen(m_theme.gradientStart, 1.3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(mark.left() + 4, mark.top() + 4), QPointF(mark.left() + 0.8, mark.bottom() - 0.8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_theme.gradientStart);
    painter.drawEllipse(QPointF(mark.right() - 3, mark.top() + 3), 3, 3);
    x = mark.right() + 6;
  }
  const QRectF close = closeRect();
  const double headerRight = close.isEmpty() ? width() - 10 : close.left() - 6;
  painter.setFont(chartFont(11, QFont::DemiBold, true));
  painter.setPen(withOpacity(m_theme.tooltipText, 0.75));
  const QString header = painter.fontMetrics().elidedText(m_info.header, Qt::ElideRight, int(headerRight - x));
  painter.drawText(QRectF(x, top, headerRight - x, 16), Qt::AlignVCenter | Qt::AlignLeft, header);
  if (!close.isEmpty()) {
    painter.setPen(QPen(withOpacity(m_theme.tooltipText, 0.6), 1.4));
    const QRectF cross = close.adjusted(4.5, 4.5, -4.5, -4.5);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
  }
  // Rows.
  const QRectF rowsArea(0, headerHeight(), width(), rowsHeight());
  painter.save();
  painter.setClipRect(rowsArea);
  const QFont nameFont = chartFont(11.5, QFont::Normal, true);
  const QFont valueFont = chartFont(11.5, QFont::DemiBold, true);
  for (int i = 0; i < m_info.rows.size(); ++i) {
    const QRectF row = rowRect(i);
    if (row.bottom() < rowsArea.top() || row.top() > rowsArea.bottom()) continue;
    const auto& r = m_info.rows[i];
    painter.setOpacity(m_hidden.contains(r.name) ? 0.4 : 1);
    if (interactive(i) && m_hoveredRow == r.name) painter.fillRect(row, withOpacity(m_theme.gradientStart, 0.1));
    const QRectF swatch(10, row.center().y() - 4, 8, 8);
    painter.setPen(Qt::NoPen);
    if (m_singleSeries) {
      painter.setBrush(m_theme.gradient(swatch));
    } else {
      painter.setBrush(m_theme.color(r.id));
    }
    painter.drawEllipse(swatch);
    painter.setFont(valueFont);
    const double valueWidth = painter.fontMetrics().horizontalAdvance(r.text);
    const double valueLeft = width() - 10 - valueWidth;
    painter.setPen(m_theme.tooltipText);
    painter.drawText(QRectF(valueLeft, row.top(), valueWidth + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft, r.text);
    if (!r.name.isEmpty()) {
      painter.setFont(nameFont);
      painter.setPen(withOpacity(m_theme.tooltipText, 0.85));
      const double nameLeft = swatch.right() + 7;
      const int room = int(valueLeft - 8 - nameLeft);
      painter.drawText(QRectF(nameLeft, row.top(), std::max(room, 0), row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       painter.fontMetrics().elidedText(r.name, Qt::ElideMiddle, std::max(room, 0)));
    }
  }
  painter.restore();
  const double content = rowsContentHeight(m_info.rows.size());
  if (content > rowsHeight() + 0.5) {
    const double track = rowsHeight() - 4;
    const double thumb = std::max(16.0, track * rowsHeight() / content);
    const double at = (track - thumb) * (m_scroll / (content - rowsHeight()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(m_theme.tooltipText, 0.3));
    painter.drawRoundedRect(QRectF(width() - 5, headerHeight() + 2 + at, 3, thumb), 1.5, 1.5);
  }
}

void TooltipPanel::hoverRow(std::optional<int> row) {
  const std::optional<QString> name = row && interactive(*row) ? std::optional(m_info.rows[*row].name) : std::nullopt;
  if (name == m_hoveredRow) return;
  if (m_hoveredRow) {
    // The leave of the previous row, then the enter of this one.
    m_hoveredRow.reset();
    if (m_callbacks.onEmphasize) m_callbacks.onEmphasize(std::nullopt);
  }
  if (name) {
    m_hoveredRow = name;
    if (m_callbacks.onEmphasize) m_callbacks.onEmphasize(name);
  }
  update();
}

void TooltipPanel::mouseMoveEvent(QMouseEvent* event) { hoverRow(rowAt(event->position())); }

void TooltipPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TooltipPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (m_clicks.swallowRelease()) return;
  const QPointF p = event->position();
  if (closeRect().contains(p)) {
    if (m_callbacks.onClose) m_callbacks.onClose();
    return;
  }
  const auto row = rowAt(p);
  if (!row || !interactive(*row) || !m_callbacks.onToggle) return;
  const QString name = m_info.rows[*row].name;
  auto toggle = m_callbacks.onToggle;
  m_clicks.click(this, [toggle, name] { toggle(name); });
}

void TooltipPanel::mouseDoubleClickEvent(QMouseEvent* event) {
  const auto row = rowAt(event->position());
  if (!row || !interactive(*row)) return;
  const QString name = m_info.rows[*row].name;
  m_clicks.doubleClick([&] {
    if (m_callbacks.onIsolate) m_callbacks.onIsolate(name);
  });
}

void TooltipPanel::wheelEvent(QWheelEvent* event) {
  const double content = rowsContentHeight(m_info.rows.size());
  const double most = std::max(0.0, content - rowsHeight());
  m_scroll = std::clamp(m_scroll - event->angleDelta().y() / 4.0, 0.0, most);
  update();
  event->accept();
}

void TooltipPanel::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  Q_EMIT pointerInside(true);
}

void TooltipPanel::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hoverRow(std::nullopt);
  Q_EMIT pointerInside(false);
}

}  // namespace WendCharts
