#include "WendCharts/WendLegend.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "WendCharts/ChartTiming.h"

namespace WendCharts {

namespace {
quint64 g_nextEntryID = 1;

const QFont& legendFont() {
  static const QFont font = chartFont(11, QFont::Normal, true);
  return font;
}
const QFont& legendControlFont() {
  static const QFont font = chartFont(11, QFont::Medium, true);
  return font;
}
QString controlText(int hiddenCount) { return QStringLiteral("Show %1 more").arg(hiddenCount); }
}  // namespace

// ---- LegendRevealController ----

LegendRevealController& LegendRevealController::shared() {
  static auto* controller = new LegendRevealController;
  return *controller;
}

void LegendRevealController::show(const QString& text, const WendChartTheme& theme, QRect anchor, QWidget* window, quint64 id) {
  m_hideTask.reset();
  if (m_currentID == id && m_panel) return;
  hide();
  if (!window || !window->isVisible()) return;
  m_currentID = id;
  auto* panel = new QWidget(window, Qt::ToolTip | Qt::FramelessWindowHint);
  panel->setAttribute(Qt::WA_ShowWithoutActivating);
  panel->setAttribute(Qt::WA_TranslucentBackground);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* label = new QLabel(text, panel);
  label->setObjectName(QStringLiteral("legendRevealText"));
  label->setFont(legendFont());
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setMaximumWidth(460 + 20);
  const auto css = [](const QColor& c) { return c.name(QColor::HexArgb); };
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                      "padding: 8px 10px; }")
                           .arg(css(theme.tooltipText), css(theme.tooltipBackground), css(theme.tooltipBorder)));
  layout->addWidget(label);
  panel->adjustSize();
  const QSize s = panel->sizeHint();
  const int iw = s.width() - 40, ih = s.height() - 40;
  const QScreen* screen = window->screen();
  const QRect v = screen ? screen->availableGeometry() : anchor;
  const int x = std::min(std::max(anchor.left() - 10, v.left() + 8), std::max(v.left() + 8, v.right() - iw - 8)) - 20;
  const int y = v.bottom() - anchor.bottom() >= ih + 5 + 8 ? anchor.bottom() + 5 - 20 : anchor.top() - 5 - ih - 20;
  panel->setGeometry(x, y, s.width(), s.height());
  panel->installEventFilter(this);
  m_panel = panel;
  panel->show();
  m_autoHideTask.reset();
  m_autoHideTask.emplace(ChartTiming::after(kAutoHide, this, [this, id] {
    if (m_currentID == id && !m_pointerInPanel) hide();
  }));
}

void LegendRevealController::hide() {
  m_hideTask.reset();
  m_autoHideTask.reset();
  if (m_panel) {
    m_panel->removeEventFilter(this);
    m_panel->hide();
    m_panel->deleteLater();
  }
  m_panel = nullptr;
  m_currentID.reset();
  m_pointerInPanel = false;
}

void LegendRevealController::hideIfCurrent(quint64 id) {
  if (m_currentID == id) hide();
}

void LegendRevealController::pointerChanged(bool inside) {
  m_pointerInPanel = inside;
  if (inside) {
    m_hideTask.reset();
    m_autoHideTask.reset();
  } else {
    scheduleHide();
  }
}

void LegendRevealController::scheduleHide() {
  m_hideTask.reset();
  m_hideTask.emplace(ChartTiming::after(kHideDelay, this, [this] {
    if (!m_pointerInPanel) hide();
  }));
}

bool LegendRevealController::eventFilter(QObject* object, QEvent* event) {
  if (object == m_panel) {
    if (event->type() == QEvent::Enter) pointerChanged(true);
    if (event->type() == QEvent::Leave) pointerChanged(false);
  }
  return QObject::eventFilter(object, event);
}

// ---- WendLegend ----

WendLegend::WendLegend(ChartState& state, QWidget* parent) : QWidget(parent), m_state(state) {
  setMouseTracking(true);
  setFixedHeight(int(m_metrics.boxHeight));
  connect(&m_state, &ChartState::hiddenChanged, this, qOverload<>(&QWidget::update));
}

WendLegend::~WendLegend() {
  endReveal();
  if (m_expanded) qApp->removeEventFilter(this);
}

double WendLegend::entryWidth(const QString& name) {
  return std::ceil(QFontMetricsF(legendFont()).horizontalAdvance(legendDisplayName(name))) + 17 + 2;
}

double WendLegend::controlWidth(int hiddenCount) {
  return std::ceil(QFontMetricsF(legendControlFont()).horizontalAdvance(controlText(hiddenCount))) + 12 + 4;
}

double WendLegend::lineHeight() { return std::ceil(QFontMetricsF(legendFont()).boundingRect(QStringLiteral("Wg")).height()); }

void WendLegend::setInputs(const QList<ResolvedChart::Series>& series, const WendChartTheme& theme) {
  endReveal();
  m_series = series;
  m_theme = theme;
  m_id = g_nextEntryID;
  g_nextEntryID += quint64(series.size()) + 1;
  update();
}

QSize WendLegend::sizeHint() const { return QSize(200, int(m_metrics.boxHeight)); }

QList<QSizeF> WendLegend::entrySizes() const {
  QList<QSizeF> sizes;
  const double h = lineHeight();
  for (const auto& s : m_series) sizes.append(QSizeF(entryWidth(s.name), h));
  return sizes;
}

int WendLegend::visibleCount() const {
  QList<double> widths;
  for (const QSizeF& s : entrySizes()) widths.append(s.width());
  return legendVisibleCount(widths, &WendLegend::controlWidth, width() - 2 * m_metrics.hPad, lineHeight(), m_metrics);
}

namespace {
// Left to right in rows that wrap; a child wider than the row sits alone on it.
QList<QPointF> legendPlacements(const QRectF& bounds, const QList<QSizeF>& sizes, double hSpacing, double vSpacing) {
  QList<QPointF> out;
  double x = bounds.left(), y = bounds.top(), rowHeight = 0;
  for (const QSizeF& s : sizes) {
    if (x > bounds.left() && x + s.width() > bounds.right()) {
      y += rowHeight + vSpacing;
      x = bounds.left();
      rowHeight = 0;
    }
    out.append(QPointF(x, y));
    x += s.width() + hSpacing;
    rowHeight = std::max(rowHeight, s.height());
  }
  return out;
}
}  // namespace

QList<QRectF> WendLegend::entryRects() const {
  const QList<QSizeF> sizes = entrySizes();
  const QRectF bounds(m_metrics.hPad, m_metrics.topPad - (m_expanded ? m_scroll : 0), width() - 2 * m_metrics.hPad, 1e9);
  const int shown = m_expanded ? int(sizes.size()) : visibleCount();
  QList<QSizeF> flow = sizes.mid(0, shown);
  if (!m_expanded && shown < sizes.size()) flow.append(QSizeF(controlWidth(int(sizes.size()) - shown), lineHeight()));
  const QList<QPointF> at = legendPlacements(bounds, flow, m_metrics.hSpacing, m_metrics.vSpacing);
  QList<QRectF> rects;
  for (int i = 0; i < shown; ++i) rects.append(QRectF(at[i], sizes[i]));
  return rects;
}

QRectF WendLegend::controlRect() const {
  if (m_expanded) return {};
  const QList<QSizeF> sizes = entrySizes();
  const int shown = visibleCount();
  if (shown >= sizes.size()) return {};
  QList<QSizeF> flow = sizes.mid(0, shown);
  flow.append(QSizeF(controlWidth(int(sizes.size()) - shown), lineHeight()));
  const QRectF bounds(m_metrics.hPad, m_metrics.topPad, width() - 2 * m_metrics.hPad, 1e9);
  const QList<QPointF> at = legendPlacements(bounds, flow, m_metrics.hSpacing, m_metrics.vSpacing);
  return QRectF(at.last(), flow.last());
}

QRectF WendLegend::nameRect(int entry) const {
  const QList<QRectF> rects = entryRects();
  if (entry < 0 || entry >= rects.size()) return {};
  return rects[entry].adjusted(17, 0, -2, 0);
}

void WendLegend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipRect(rect());
  const QList<QRectF> rects = entryRects();
  painter.setFont(legendFont());
  for (int i = 0; i < rects.size(); ++i) {
    const auto& s = m_series[i];
    const QRectF r = rects[i];
    painter.setOpacity(m_state.hidden().contains(s.name) ? 0.4 : 1);
    QPainterPath swatch;
    swatch.addRoundedRect(QRectF(r.left(), r.center().y() - 4, 11, 8), 2, 2);
    painter.fillPath(swatch, m_theme.color(s.index));
    painter.setPen(m_theme.legendText);
    painter.drawText(QRectF(r.left() + 17, r.top(), r.width() - 17, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     legendDisplayName(s.name));
  }
  painter.setOpacity(1);
  const QRectF control = controlRect();
  if (!control.isEmpty()) {
    QPainterPath shape;
    shape.addRoundedRect(control.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(shape, m_theme.gridLine);
    painter.setPen(QPen(m_theme.axisLine, 1));
    painter.drawPath(shape);
    painter.setFont(legendControlFont());
    painter.setPen(m_theme.legendText);
    painter.drawText(control, Qt::AlignCenter, controlText(int(m_series.size()) - visibleCount()));
  }
  if (m_expanded) {
    const double content = rects.isEmpty() ? 0 : rects.last().bottom() + m_scroll + m_metrics.bottomPad;
    if (content > height()) {
      const double thumb = std::max(16.0, height() * height() / content);
      const double at = (height() - thumb) * (m_scroll / (content - height()));
      painter.setPen(Qt::NoPen);
      painter.setBrush(withOpacity(m_theme.legendText, 0.35));
      painter.drawRoundedRect(QRectF(width() - 5, at, 3, thumb), 1.5, 1.5);
    }
  }
}

std::optional<int> WendLegend::entryAt(QPointF p) const {
  const QList<QRectF> rects = entryRects();
  for (int i = 0; i < rects.size(); ++i) {
    // The gap after an entry belongs to it.
    if (rects[i].adjusted(0, 0, m_metrics.hSpacing, m_metrics.vSpacing).contains(p)) return i;
  }
  return std::nullopt;
}

void WendLegend::setExpanded(bool expanded) {
  if (expanded == m_expanded) return;
  endReveal();
  m_expanded = expanded;
  m_scroll = 0;
  if (expanded) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
  update();
}

void WendLegend::mousePressEvent(QMouseEvent* event) { event->accept(); }

void WendLegend::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (m_clicks.swallowRelease()) return;
  if (controlRect().contains(event->position())) {
    setExpanded(true);
    return;
  }
  const auto entry = entryAt(event->position());
  if (!entry) return;
  const QString name = m_series[*entry].name;
  m_clicks.click(this, [this, name] { m_state.toggle(name); });
}

void WendLegend::mouseDoubleClickEvent(QMouseEvent* event) {
  const auto entry = entryAt(event->position());
  if (!entry) return;
  const QString name = m_series[*entry].name;
  QStringList names;
  for (const auto& s : m_series) names.append(s.name);
  m_clicks.doubleClick([&] { m_state.setHidden(ResolvedChart::isolate(name, names, m_state.hidden())); });
}

void WendLegend::mouseMoveEvent(QMouseEvent* event) {
  std::optional<int> over;
  const QList<QRectF> rects = entryRects();
  for (int i = 0; i < rects.size(); ++i) {
    if (nameRect(i).contains(event->position())) over = i;
  }
  hoverName(over);
}

void WendLegend::hoverName(std::optional<int> entry) {
  if (entry == m_hoveredName) return;
  m_showTask.reset();
  m_hoveredName = entry;
  if (!entry || !legendNameTruncated(m_series[*entry].name)) return;
  const QString text = m_series[*entry].name;
  const quint64 id = m_id + quint64(*entry);
  const QRect anchor(mapToGlobal(nameRect(*entry).topLeft().toPoint()), nameRect(*entry).size().toSize());
  const WendChartTheme theme = m_theme;
  m_showTask.emplace(ChartTiming::after(LegendRevealController::kShowDelay, this, [this, text, theme, anchor, id] {
    LegendRevealController::shared().show(text, theme, anchor, window(), id);
  }));
}

void WendLegend::endReveal() {
  m_showTask.reset();
  if (m_hoveredName) LegendRevealController::shared().hideIfCurrent(m_id + quint64(*m_hoveredName));
  m_hoveredName.reset();
}

void WendLegend::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_showTask.reset();
  m_hoveredName.reset();
}

void WendLegend::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  endReveal();
}

void WendLegend::wheelEvent(QWheelEvent* event) {
  if (!m_expanded) return QWidget::wheelEvent(event);
  const QList<QRectF> rects = entryRects();
  const double content = rects.isEmpty() ? 0 : rects.last().bottom() + m_scroll + m_metrics.bottomPad;
  m_scroll = std::clamp(m_scroll - event->angleDelta().y() / 4.0, 0.0, std::max(0.0, content - height()));
  update();
  event->accept();
}

bool WendLegend::eventFilter(QObject* object, QEvent* event) {
  const auto type = event->type();
  if (m_expanded && (type == QEvent::MouseButtonPress || type == QEvent::Wheel) && object->isWidgetType()) {
    auto* target = static_cast<QWidget*>(object);
    if (target->window() == window()) {
      const QPointF global = type == QEvent::Wheel ? static_cast<QWheelEvent*>(event)->globalPosition()
                                                   : static_cast<QMouseEvent*>(event)->globalPosition();
      if (!rect().contains(mapFromGlobal(global.toPoint()))) {
        // Collapse after the event has reached its target.
        QMetaObject::invokeMethod(this, [this] { setExpanded(false); }, Qt::QueuedConnection);
      }
    }
  }
  return QWidget::eventFilter(object, event);
}

}  // namespace WendCharts
