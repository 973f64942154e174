#include "documents/views/ChartCellView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <WendCharts/TextIndex.h>
#include <WendCharts/WendChart.h>
#include <WendriftKit/Executor.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "documents/DocumentStore.h"
#include "documents/views/ChartFlowLayout.h"
#include "editor/NotebookOuterScrollView.h"
#include "ui/PaintedButton.h"
#include "model/AppModel.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "ui/AnchoredPopupController.h"
#include "ui/KitTiming.h"
#include "ui/PanelResizeState.h"
#include "ui/SymbolIcon.h"
#include "ui/SymbolTile.h"
#include "ui/ThemeWatch.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

using WendCharts::WendMark;
using WendCharts::WendPoint;
using WendCharts::WendSeries;

// One control of the chart cell: caption, value and chevron in a 30-point rounded pill; dashed
// and transparent while it stands for nothing chosen.
class ChartPill : public QAbstractButton {
 public:
  struct Look {
    QString glyph;       // a symbol stand-in
    QColor glyphColor;
    QString word;        // "Table", "Mark", "Color"; empty for the badges
    QString badge;       // "X", "Y"
    QColor badgeColor;
    QString value;
    bool monoValue = false;
    double minWidth = 104;
    bool active = false;
    bool placeholder = false;
    bool open = false;
    double opacity = 1;
  };
  explicit ChartPill(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
  void setLook(Look look) {
    m_look = std::move(look);
    updateGeometry();
    update();
  }
  const Look& look() const { return m_look; }
  QSize sizeHint() const override {
    double w = 11 + 11 + 7 + 6 + 8;
    const QFontMetricsF word(systemFont(11 * scale(), QFont::DemiBold));
    if (!m_look.glyph.isEmpty()) w += 12 + 7;
    if (!m_look.badge.isEmpty()) w += 14 + 7;
    if (!m_look.word.isEmpty()) w += word.horizontalAdvance(m_look.word) + 7;
    if (!m_look.value.isEmpty()) w += QFontMetricsF(valueFont()).horizontalAdvance(m_look.value) + 7;
    return QSize(int(std::ceil(std::max(w, m_look.minWidth))), 30);
  }

 protected:
  QFont valueFont() const {
    return m_look.monoValue ? ThemeHolder::shared().monoFont(12, QFont::Medium) : systemFont(12 * scale(), QFont::DemiBold);
  }
  void paintEvent(QPaintEvent*) override {
    const Palette& p = pal();
    const QColor highlight = ThemeHolder::shared().highlightColor();
    const bool highlighted = m_look.active || m_look.open;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_look.opacity);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    QColor fill = p.inputBg;
    if (highlighted) {
      fill = highlight;
      fill.setAlphaF(0.12f);
    } else if (m_look.placeholder) {
      fill = Qt::transparent;
    }
    painter.fillPath(shape, fill);
    QColor border = p.borderInput;
    if (highlighted) {
      border = highlight;
      border.setAlphaF(0.35f);
    } else if (m_look.placeholder) {
      border = p.isLight ? QColor::fromRgbF(0, 0, 0, 0.27f) : QColor::fromRgbF(1, 1, 1, 0.18f);
    }
    QPen pen(border, 1, m_look.placeholder ? Qt::CustomDashLine : Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    if (m_look.placeholder) pen.setDashPattern({3, 3});
    painter.setPen(pen);
    painter.drawPath(shape);
    double x = 11;
    const double mid = height() / 2.0;
    if (!m_look.glyph.isEmpty()) {
      painter.setFont(systemFont(11));
      painter.setPen(m_look.glyphColor);
      painter.drawText(QRectF(x, 0, 12, height()), Qt::AlignCenter, m_look.glyph);
      x += 12 + 7;
    }
    if (!m_look.badge.isEmpty()) {
      QColor back = m_look.badgeColor;
      back.setAlphaF(0.18f);
      QPainterPath badge;
      badge.addRoundedRect(QRectF(x, mid - 7, 14, 14), 4, 4);
      painter.fillPath(badge, back);
      painter.setFont(systemFont(8.5 * scale(), QFont::Bold));
      painter.setPen(m_look.badgeColor);
      painter.drawText(QRectF(x, mid - 7, 14, 14), Qt::AlignCenter, m_look.badge);
      x += 14 + 7;
    }
    if (!m_look.word.isEmpty()) {
      painter.setFont(systemFont(11 * scale(), QFont::DemiBold));
      painter.setPen(p.textMuted2);
      const double w = painter.fontMetrics().horizontalAdvance(m_look.word);
      painter.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, m_look.word);
      x += w + 7;
    }
    const double chevronLeft = width() - 11 - 8;
    if (!m_look.value.isEmpty()) {
      painter.setFont(valueFont());
      painter.setPen(p.textHi);
      const int room = int(chevronLeft - 6 - x);
      painter.drawText(QRectF(x, 0, std::max(room, 0), height()), Qt::AlignVCenter | Qt::AlignLeft,
                       painter.fontMetrics().elidedText(m_look.value, Qt::ElideRight, std::max(room, 0)));
    }
    painter.setPen(QPen(p.textMuted2, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(chevronLeft, mid - 2), QPointF(chevronLeft + 4, mid + 2),
                                    QPointF(chevronLeft + 8, mid - 2)}));
  }

 private:
  Look m_look;
};

namespace {

// One row of a picker list.
class PickerRow : public QAbstractButton {
 public:
  PickerRow(QString glyph, QString text, bool none, bool selected, QWidget* parent)
      : QAbstractButton(parent), m_glyph(std::move(glyph)), m_text(std::move(text)), m_none(none), m_selected(selected) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // A row takes the popup's width and elides its text to it: a wider hint would make the list
    // wider than the popup and give it a horizontal scroll bar along its bottom.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return QSize(160, 30); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette& p = pal();
    const QColor highlight = ThemeHolder::shared().highlightColor();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QColor hover = highlight;
      hover.setAlphaF(0.1f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(hover);
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    double x = 10;
    if (!m_glyph.isEmpty()) {
      painter.setFont(systemFont(11));
      painter.setPen(m_selected ? highlight : p.textMuted2);
      painter.drawText(QRectF(x, 0, 16, height()), Qt::AlignCenter, m_glyph);
      x += 16 + 8;
    }
    painter.setFont(systemFont(12.5 * scale(), QFont::Medium));
    painter.setPen(m_none ? p.textMuted : p.textHi);
    const int room = int(width() - x - 10 - (m_selected ? 18 : 0));
    painter.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(m_text, Qt::ElideRight, room));
    if (m_selected) {
      painter.setFont(systemFont(10, QFont::Bold));
      painter.setPen(highlight);
      painter.drawText(QRectF(width() - 10 - 14, 0, 14, height()), Qt::AlignCenter, QStringLiteral("\u2713"));
    }
  }

 private:
  QString m_glyph;
  QString m_text;
  bool m_none;
  bool m_selected;
};

struct MenuMark {
  ChartSpec::Mark mark;
  QString glyph;
};
const QList<MenuMark>& menuMarks() {
  static const QList<MenuMark> marks{{ChartSpec::Mark::line, QStringLiteral("\u223F")},
                                     {ChartSpec::Mark::bar, QStringLiteral("\u2587")},
                                     {ChartSpec::Mark::area, QStringLiteral("\u25E3")},
                                     {ChartSpec::Mark::point, QStringLiteral("\u2058")},
                                     {ChartSpec::Mark::arc, QStringLiteral("\u25D4")}};
  return marks;
}
QString markGlyph(ChartSpec::Mark mark) {
  if (mark == ChartSpec::Mark::tick) return QStringLiteral("\u2058");
  for (const MenuMark& m : menuMarks()) {
    if (m.mark == mark) return m.glyph;
  }
  return {};
}

QString lengthPrefixed(const QString& text) { return QString::number(text.toUtf8().size()) + u':' + text; }

const QString kDash = QStringLiteral("\u2014");

}  // namespace

// ---- Plain rules ----

WendMark ChartCellView::wendMark(ChartSpec::Mark mark) {
  switch (mark) {
    case ChartSpec::Mark::bar: return WendMark::bar;
    case ChartSpec::Mark::line: return WendMark::line;
    case ChartSpec::Mark::area: return WendMark::area;
    case ChartSpec::Mark::point:
    case ChartSpec::Mark::tick: return WendMark::point;
    case ChartSpec::Mark::arc: return WendMark::pie;
  }
  return WendMark::bar;
}

QString ChartCellView::specKey(const ChartSpec& spec) {
  return lengthPrefixed(spec.table) + lengthPrefixed(WendCharts::rawValue(wendMark(spec.mark))) +
         lengthPrefixed(spec.x.value_or(QString())) + lengthPrefixed(spec.y.value_or(QString())) +
         lengthPrefixed(spec.color.value_or(QString()));
}

QString ChartCellView::defaultTitle(const ChartSpec& spec) {
  if (spec.x && spec.y) return *spec.y + QStringLiteral(" by ") + *spec.x;
  switch (spec.mark) {
    case ChartSpec::Mark::bar: return QStringLiteral("Bar chart");
    case ChartSpec::Mark::line: return QStringLiteral("Line chart");
    case ChartSpec::Mark::area: return QStringLiteral("Area chart");
    case ChartSpec::Mark::point: return QStringLiteral("Scatter chart");
    case ChartSpec::Mark::arc: return QStringLiteral("Pie chart");
    case ChartSpec::Mark::tick: return QStringLiteral("Tick chart");
  }
  return {};
}

QList<WendSeries> ChartCellView::buildSeries(const std::optional<QStringList>& labels,
                                             const std::optional<std::vector<std::optional<double>>>& values,
                                             const std::optional<QStringList>& groups, WendMark mark) {
  const qsizetype rows = labels ? labels->size() : values ? qsizetype(values->size()) : groups ? groups->size() : 0;
  const auto label = [&](qsizetype i) { return labels && i < labels->size() ? (*labels)[i] : QString(); };
  const auto value = [&](qsizetype i) -> std::optional<double> {
    if (!values || i >= qsizetype(values->size())) return std::nullopt;
    return (*values)[std::size_t(i)];
  };
  const auto group = [&](qsizetype i) { return i < groups->size() ? (*groups)[i] : QStringLiteral("NULL"); };
  QList<WendSeries> out;
  if (!groups) {
    if (mark == WendMark::pie) return out;
    WendSeries all{QString(), {}};
    all.points.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i) all.points.append(WendPoint{label(i), value(i)});
    out.append(std::move(all));
    return out;
  }
  // Each row's series by first appearance of its group, counted before any point is placed so
  // that every series is allocated once.
  WendCharts::TextIndex seriesOf;
  std::vector<qsizetype> rowSeries(static_cast<std::size_t>(rows));
  for (qsizetype i = 0; i < rows; ++i) rowSeries[std::size_t(i)] = seriesOf.add(group(i));
  out.reserve(seriesOf.size());
  for (const QString& name : seriesOf.texts()) out.append(WendSeries{name, {}});
  if (mark == WendMark::pie) {
    std::vector<double> sums(std::size_t(out.size()), 0.0);
    for (qsizetype i = 0; i < rows; ++i) sums[std::size_t(rowSeries[std::size_t(i)])] += value(i).value_or(0);
    for (qsizetype k = 0; k < out.size(); ++k) out[k].points.append(WendPoint{out[k].name, sums[std::size_t(k)]});
    return out;
  }
  std::vector<qsizetype> counts(std::size_t(out.size()), 0);
  for (const qsizetype k : rowSeries) ++counts[std::size_t(k)];
  for (qsizetype k = 0; k < out.size(); ++k) out[k].points.reserve(counts[std::size_t(k)]);
  for (qsizetype i = 0; i < rows; ++i) out[rowSeries[std::size_t(i)]].points.append(WendPoint{label(i), value(i)});
  return out;
}

ChartCellView::Loaded ChartCellView::outcome(WendMark mark, const QList<WendSeries>& series) {
  if (mark == WendMark::pie) {
    bool positive = false;
    for (const WendSeries& s : series) {
      double sum = 0;
      for (const WendPoint& p : s.points) sum += p.y.value_or(0);
      if (sum < 0 || !std::isfinite(sum)) return Loaded{LoadedKind::pieNegativeValues, {}, 0};
      if (sum > 0) positive = true;
    }
    if (!positive) return Loaded{LoadedKind::noData, {}, 0};
    return Loaded{LoadedKind::chart, WendCharts::WendChartData(mark, series), 0};
  }
  for (const WendSeries& s : series) {
    for (const WendPoint& p : s.points) {
      if (p.y && std::isfinite(*p.y)) return Loaded{LoadedKind::chart, WendCharts::WendChartData(mark, series), 0};
    }
  }
  return Loaded{LoadedKind::noData, {}, 0};
}

QString ChartCellView::tooManyRowsText(std::int64_t count, bool scatter) {
  const QLocale locale;
  return locale.toString(qlonglong(count)) + QStringLiteral(" rows exceeds the ") + locale.toString(qlonglong(kRowLimit)) +
         QStringLiteral("-row ") + (scatter ? QStringLiteral("scatter") : QStringLiteral("chart")) +
         QStringLiteral(" limit. Aggregate or add a LIMIT in the SQL cell that builds this table.");
}

QString ChartCellView::tooManySeriesText(std::int64_t count) {
  return QStringLiteral("The color column has ") + QLocale().toString(qlonglong(count)) +
         QStringLiteral(" distinct values, over the ") + QString::number(kSeriesLimit) +
         QStringLiteral("-series limit. Filter or aggregate the color column in the SQL cell that builds this table.");
}

// ---- The view ----

ChartCellView::ChartCellView(AppModel& model, QString tabID, QString cellID, QWidget* parent)
    : QWidget(parent), m_model(model), m_tabID(std::move(tabID)), m_cellID(std::move(cellID)) {
  setObjectName(QStringLiteral("ChartCellView"));
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildControls());
  m_divider = new QWidget(this);
  m_divider->setFixedHeight(1);
  m_divider->setAutoFillBackground(true);
  column->addWidget(m_divider);
  column->addWidget(buildArea());
  m_popup = new AnchoredPopupController(this);
  observeSources();
  refresh();
}

// The row of pills that pick the table, the mark and the fields.
QWidget* ChartCellView::buildControls() {
  m_controls = new QWidget(this);
  m_controls->setAutoFillBackground(true);
  auto* flow = new ChartFlowLayout(8, 8, m_controls);
  flow->setContentsMargins(14, 7, 14, 7);
  for (const QString& key : {QStringLiteral("table"), QStringLiteral("mark"), QStringLiteral("fieldX"),
                            QStringLiteral("fieldY"), QStringLiteral("color")}) {
    auto* pill = new ChartPill(m_controls);
    connect(pill, &QAbstractButton::clicked, this, [this, key] { togglePill(key); });
    flow->addWidget(pill);
    m_pills.insert(key, pill);
  }
  return m_controls;
}

// Under the pills one page shows at a time: a hint, the loading spinner, a message, or the chart.
QWidget* ChartCellView::buildArea() {
  auto* areaHost = new QWidget(this);
  m_area = new QStackedLayout(areaHost);
  m_hint = new QLabel(areaHost);
  m_hint->setAlignment(Qt::AlignCenter);
  m_hint->setWordWrap(true);
  m_hint->setFixedHeight(300);
  m_area->addWidget(m_hint);
  m_area->addWidget(buildLoadingPage(areaHost));
  m_area->addWidget(buildMessagePage(areaHost));
  m_area->addWidget(buildChartBlock(areaHost));
  return areaHost;
}

QWidget* ChartCellView::buildLoadingPage(QWidget* areaHost) {
  m_loading = new QWidget(areaHost);
  m_loading->setFixedHeight(300);
  {
    auto* stack = new QVBoxLayout(m_loading);
    stack->setSpacing(8);
    stack->addStretch(1);
    auto* spinner = new SmallSpinner(m_loading);
    spinner->setObjectName(QStringLiteral("chartLoadingSpinner"));
    auto* text = new QLabel(QStringLiteral("Loading chart\u2026"), m_loading);
    text->setAlignment(Qt::AlignCenter);
    text->setObjectName(QStringLiteral("chartLoadingText"));
    stack->addWidget(spinner, 0, Qt::AlignHCenter);
    stack->addWidget(text);
    stack->addStretch(1);
  }
  return m_loading;
}

QWidget* ChartCellView::buildMessagePage(QWidget* areaHost) {
  m_message = new QWidget(areaHost);
  m_message->setFixedHeight(300);
  {
    auto* stack = new QVBoxLayout(m_message);
    stack->setSpacing(10);
    stack->addStretch(1);
    const int side = int(std::ceil(symbolSide(22)));
    auto* symbol = new SymbolTile(QStringLiteral("exclamationmark.triangle.fill"), pal().error, Qt::transparent,
                                  QSize(side, side), 22, m_message);
    symbol->setObjectName(QStringLiteral("chartMessageSymbol"));
    m_messageTitle = new QLabel(m_message);
    m_messageTitle->setAlignment(Qt::AlignCenter);
    m_messageText = new QLabel(m_message);
    m_messageText->setAlignment(Qt::AlignCenter);
    m_messageText->setWordWrap(true);
    m_messageText->setFixedWidth(320);
    stack->addWidget(symbol, 0, Qt::AlignHCenter);
    stack->addWidget(m_messageTitle);
    stack->addWidget(m_messageText, 0, Qt::AlignHCenter);
    stack->addStretch(1);
  }
  return m_message;
}

QWidget* ChartCellView::buildChartBlock(QWidget* areaHost) {
  m_chartBlock = new QWidget(areaHost);
  {
    auto* stack = new QVBoxLayout(m_chartBlock);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_title = new QLabel(m_chartBlock);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setContentsMargins(18, 16, 18, 4);
    m_title->setTextFormat(Qt::PlainText);
    stack->addWidget(m_title);
    m_chart = new WendCharts::WendChart(WendCharts::WendChartData(), {}, m_chartBlock);
    auto* chartBox = new QVBoxLayout;
    chartBox->setContentsMargins(12, 0, 12, 14);
    chartBox->addWidget(m_chart);
    stack->addLayout(chartBox);
    stack->addStretch(1);
  }
  return m_chartBlock;
}

void ChartCellView::observeSources() {
  DocumentStore& store = m_model.documentStore();
  const auto queue = [this] { scheduleRefresh(); };
  // A letter typed in another cell changes nothing a chart shows: it looks again only when its
  // own spec or the tab's cells (whose outputs make its load key) change.
  store.documentsByTab.subscribe(this, m_tabID, [this] {
    const auto* edit = m_model.documentStore().latestSourceEdit(m_tabID);
    if (edit && edit->cellID != m_cellID) return;
    if (noteDocument()) scheduleRefresh();
  });
  noteDocument();
  store.runs().cellOutputs.subscribeAll(this, [this](const QString&) { scheduleRefresh(); });
  store.runs().runSessions.subscribeAll(this, [this](const QString&) { scheduleRefresh(); });
  store.contentPendingTabs.subscribe(this, queue);
  m_model.analysisStore().localSchemaByTab.subscribe(this, queue);
  PanelResizeState::shared().active.subscribe(this, [this] {
    m_chart->setLiveResizing(PanelResizeState::shared().active.get());
  });
  onThemeChange(this, queue);
}

ChartCellView::~ChartCellView() = default;

void ChartCellView::scheduleRefresh() { KitTiming::nextTurnOnce(this, m_refreshQueued, [this] { refresh(); }); }

bool ChartCellView::noteDocument() {
  const QList<NotebookCell> cells = m_model.documentStore().cells(m_tabID);
  // Ids and an unchanged source are shared with the store, so they compare by their data alone.
  const auto same = [](const QString& a, const QString& b) {
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
  };
  bool changed = cells.size() != m_seenCellIDs.size();
  for (qsizetype i = 0; i < cells.size() && !changed; ++i) changed = !same(cells[i].id, m_seenCellIDs[i]);
  if (changed) {
    m_seenCellIDs.clear();
    m_seenCellIDs.reserve(cells.size());
    for (const NotebookCell& cell : cells) m_seenCellIDs.append(cell.id);
    m_seenAt = -1;
  }
  if (m_seenAt < 0 || m_seenAt >= cells.size() || !same(cells[m_seenAt].id, m_cellID)) {
    m_seenAt = -1;
    for (qsizetype i = 0; i < cells.size() && m_seenAt < 0; ++i)
      if (same(cells[i].id, m_cellID)) m_seenAt = i;
  }
  const QString source = m_seenAt < 0 ? QString() : cells[m_seenAt].source;
  if (!same(source, m_seenSource)) {
    m_seenSource = source;
    changed = true;
  }
  return changed;
}

ChartSpec ChartCellView::spec() const {
  return ChartSpec::decode(m_model.documentStore().cellSource(m_cellID, m_tabID));
}

std::uint64_t ChartCellView::outputsSignature() const {
  // Only this tab's cells: a chart reads only its own tab's engine.
  const DocumentStore& store = m_model.documentStore();
  std::uint64_t count = 0, sum = 0;
  for (const NotebookCell& cell : store.cells(m_tabID)) {
    const auto output = store.runs().cellOutput(cell.id);
    if (!output) continue;
    ++count;
    if (output->executionCount) sum += 31 * std::uint64_t(*output->executionCount);
  }
  return count + sum;
}

QString ChartCellView::loadKey() const {
  const bool running = !m_model.documentStore().runs().sessionsForTab(m_tabID).isEmpty();
  return specKey(spec()) + u'#' + QString::number(outputsSignature()) + u'#' +
         (running ? QStringLiteral("true") : QStringLiteral("false"));
}

QStringList ChartCellView::tableColumns() const {
  const ChartSpec s = spec();
  QStringList columns;
  if (s.table.isEmpty()) return columns;
  for (const LocalTable& table : m_model.analysisStore().localSchemaByTab->value(m_tabID)) {
    if (table.name != s.table) continue;
    for (const LocalColumn& c : table.columns) columns.append(c.name);
    break;
  }
  return columns;
}

void ChartCellView::refresh() {
  if (!m_scrollHooked) {
    if (auto* scroller = NotebookOuterScrollView::enclosing(this)) {
      m_scrollHooked = true;
      connect(scroller, &NotebookOuterScrollView::didScroll, this, [this] {
        if (!m_openPill) return;
        m_openPill.reset();
        m_popup->dismiss();
        refreshControls(spec());
      });
    }
  }
  const ChartSpec current = spec();
  refreshControls(current);
  refreshArea(current);
  maybeStartLoad(current);
}

void ChartCellView::maybeStartLoad(const ChartSpec& current) {
  const QString key = loadKey();
  if (key == m_runningKey) return;
  m_runningKey = key;
  m_load.reset();
  ++m_loadsStarted;
  m_load.emplace(load(QPointer<ChartCellView>(this), &m_model, m_tabID, current, specKey(current)));
}

namespace {
// The count, or none when the engine could not give it; a cancellation goes on.
WendriftKit::Task<std::optional<std::int64_t>> countOrNone(WendriftKit::Task<std::int64_t> count) {
  try {
    co_return co_await count;
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    co_return std::nullopt;
  }
}
}  // namespace

WendriftKit::Task<void> ChartCellView::load(QPointer<ChartCellView> self, AppModel* model, QString tabID, ChartSpec spec,
                                            QString key) {
  if (!spec.isComplete()) co_return;
  if (!model->documentStore().runs().sessionsForTab(tabID).isEmpty()) co_return;
  const WendMark mark = wendMark(spec.mark);
  const bool pie = mark == WendMark::pie;
  const auto store = [&](Loaded loaded) {
    self->m_loaded = std::move(loaded);
    self->m_loadedKey = key;
    self->refreshArea(self->spec());
  };
  const std::shared_ptr<AnalysisEngine> engine = model->analysisStore().analysisEngineByTab().value(tabID);
  AnalysisEngine::SeriesRows rows;
  if (engine) {
    // Every argument is a named value before its co_await: GCC 12 destroys some temporaries of a
    // co_await expression twice.
    const QString table = spec.table;
    // A failed count skips its check.
    WendriftKit::Task<std::optional<std::int64_t>> counting = countOrNone(engine->rowCount(table));
    const std::optional<std::int64_t> count = co_await counting;
    if (!self) co_return;
    if (count && *count > kRowLimit) {
      WendriftKit::checkCancellation();
      store(Loaded{LoadedKind::tooManyRows, {}, *count});
      co_return;
    }
    if (spec.color) {
      const QString color = *spec.color;
      WendriftKit::Task<std::optional<std::int64_t>> distinctCounting = countOrNone(engine->distinctCount(table, color));
      const std::optional<std::int64_t> distinct = co_await distinctCounting;
      if (!self) co_return;
      if (distinct && *distinct > kSeriesLimit) {
        WendriftKit::checkCancellation();
        store(Loaded{LoadedKind::tooManySeries, {}, *distinct});
        co_return;
      }
    }
    std::optional<QString> x;
    if (!pie) x = spec.x;
    const std::optional<QString> y = spec.y;
    const std::optional<QString> color = spec.color;
    WendriftKit::Task<AnalysisEngine::SeriesRows> reading = engine->seriesRows(table, x, y, color, kRowLimit);
    try {
      rows = co_await reading;
    } catch (const WendriftKit::CancellationError&) {
      throw;
    } catch (...) {
      rows = {};
    }
    if (!self) co_return;
  }
  WendriftKit::checkCancellation();
  auto job = [rows = std::move(rows), mark] { return outcome(mark, buildSeries(rows.labels, rows.values, rows.groups, mark)); };
  Loaded result = co_await WendriftKit::ThreadPoolExecutor::shared().run(job);
  if (!self) co_return;
  WendriftKit::checkCancellation();
  store(std::move(result));
}

void ChartCellView::write(const ChartSpec& next) { updateChartCell(m_model.documentStore(), next, m_cellID, m_tabID); }

void ChartCellView::chooseTable(const std::optional<QString>& table) {
  if (!table) return;
  ChartSpec next = spec();
  next.table = *table;
  write(next);
}

void ChartCellView::chooseMark(const std::optional<QString>& label) {
  if (!label) return;
  for (const MenuMark& m : menuMarks()) {
    if (markLabel(m.mark) != *label) continue;
    ChartSpec next = spec();
    next.mark = m.mark;
    write(next);
    return;
  }
}

void ChartCellView::chooseX(const std::optional<QString>& column) {
  ChartSpec next = spec();
  next.x = column;
  write(next);
}

void ChartCellView::chooseY(const std::optional<QString>& column) {
  ChartSpec next = spec();
  next.y = column;
  write(next);
}

void ChartCellView::chooseColor(const std::optional<QString>& column) {
  ChartSpec next = spec();
  next.color = column;
  write(next);
}

ChartPill* ChartCellView::pill(const QString& key) const { return m_pills.value(key); }

void ChartCellView::togglePill(const QString& key) {
  if (m_openPill == key) {
    m_openPill.reset();
    m_popup->dismiss();
  } else {
    m_openPill = key;
    openPicker(key);
  }
  refreshControls(spec());
}

QWidget* ChartCellView::pickerList(const QList<std::optional<QString>>& items, const std::optional<QString>& selection,
                                   const std::function<QString(const QString&)>& label,
                                   const QHash<QString, QString>& icons,
                                   const std::function<void(std::optional<QString>)>& choose) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(5, 5, 5, 5);
  rows->setSpacing(1);
  for (const auto& item : items) {
    const QString text = !item ? QStringLiteral("None") : label ? label(*item) : *item;
    const bool selected = item == selection;
    auto* row = new PickerRow(item ? icons.value(*item) : QString(), text.isEmpty() ? QStringLiteral("None") : text,
                              !item, selected, list);
    connect(row, &QAbstractButton::clicked, this, [this, item, choose] {
      choose(item);
      m_openPill.reset();
      m_popup->close();
      refreshControls(spec());
    });
    rows->addWidget(row);
  }
  scroll->setWidget(list);
  scroll->setFixedHeight(std::min(240, list->sizeHint().height()));
  return scroll;
}

void ChartCellView::openPicker(const QString& key) {
  const ChartSpec current = spec();
  const QStringList columns = tableColumns();
  QList<std::optional<QString>> columnItems{std::nullopt};
  for (const QString& c : columns) columnItems.append(c);
  QWidget* content = nullptr;
  double width = 200;
  if (key == u"table") {
    QStringList names;
    for (const LocalTable& t : m_model.analysisStore().localSchemaByTab->value(m_tabID)) names.append(t.name);
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return resultTableSortKey(a) < resultTableSortKey(b); });
    QList<std::optional<QString>> items(names.cbegin(), names.cend());
    content = pickerList(items, current.table.isEmpty() ? std::nullopt : std::optional(current.table), &resultTableLabel,
                         {}, [this](std::optional<QString> t) { chooseTable(t); });
    width = 220;
  } else if (key == u"mark") {
    QList<std::optional<QString>> items;
    QHash<QString, QString> icons;
    for (const MenuMark& m : menuMarks()) {
      items.append(markLabel(m.mark));
      icons.insert(markLabel(m.mark), m.glyph);
    }
    content = pickerList(items, markLabel(current.mark), {}, icons, [this](std::optional<QString> l) { chooseMark(l); });
    width = 160;
  } else if (key == u"fieldX") {
    content = pickerList(columnItems, current.x, {}, {}, [this](std::optional<QString> c) { chooseX(c); });
  } else if (key == u"fieldY") {
    content = pickerList(columnItems, current.y, {}, {}, [this](std::optional<QString> c) { chooseY(c); });
  } else {
    content = pickerList(columnItems, current.color, {}, {}, [this](std::optional<QString> c) { chooseColor(c); });
  }
  m_popup->show(m_pills.value(key), [this, key] {
    // A dismissal that arrives after another pill opened leaves that one alone.
    if (m_openPill == key) m_openPill.reset();
    refreshControls(spec());
  }, content, width);
}

void ChartCellView::refreshControls(const ChartSpec& current) {
  const Palette& p = pal();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  QPalette controlsPalette = m_controls->palette();
  controlsPalette.setColor(QPalette::Window, p.inputBgDark);
  m_controls->setPalette(controlsPalette);
  QPalette dividerPalette = m_divider->palette();
  dividerPalette.setColor(QPalette::Window,
                          p.isLight ? QColor::fromRgbF(0, 0, 0, 0.09f) : QColor::fromRgbF(1, 1, 1, 0.06f));
  m_divider->setPalette(dividerPalette);
  const bool noTables = m_model.analysisStore().localSchemaByTab->value(m_tabID).isEmpty();
  const bool noColumns = tableColumns().isEmpty();
  const bool pie = current.mark == ChartSpec::Mark::arc;
  const auto open = [&](const QString& key) { return m_openPill == key; };
  ChartPill::Look table{QStringLiteral("\u25A6"), p.chartTable, QStringLiteral("Table"), {}, {},
                        current.table.isEmpty() ? kDash : resultTableLabel(current.table), false, 150};
  table.open = open("table");
  ChartPill::Look mark{markGlyph(current.mark), highlight, QStringLiteral("Mark"), {}, {}, markLabel(current.mark), false, 118};
  mark.open = open("mark");
  ChartPill::Look x{{}, {}, {}, QStringLiteral("X"), p.chartX, current.x.value_or(kDash), true, 104};
  x.open = open("fieldX");
  x.opacity = pie ? 0.4 : 1;
  ChartPill::Look y{{}, {}, {}, QStringLiteral("Y"), p.successText, current.y.value_or(kDash), true, 104};
  y.open = open("fieldY");
  ChartPill::Look color{QStringLiteral("\u25CF"), highlight, QStringLiteral("Color"), {}, {}, current.color.value_or(QString()),
                        true, 118};
  color.open = open("color");
  color.active = current.color.has_value();
  color.placeholder = !current.color.has_value();
  m_pills["table"]->setLook(table);
  m_pills["table"]->setEnabled(!noTables);
  m_pills["table"]->setToolTip(noTables ? QStringLiteral("Run a SQL cell first") : QString());
  m_pills["mark"]->setLook(mark);
  m_pills["fieldX"]->setLook(x);
  m_pills["fieldX"]->setEnabled(!pie && !noColumns);
  m_pills["fieldX"]->setToolTip(pie ? QStringLiteral("Pie ignores X \u2014 its category is the Color column") : QString());
  m_pills["fieldY"]->setLook(y);
  m_pills["fieldY"]->setEnabled(!noColumns);
  m_pills["color"]->setLook(color);
  m_pills["color"]->setEnabled(!noColumns);
  m_controls->layout()->invalidate();
}

QString ChartCellView::chartAreaText() const {
  if (m_area->currentWidget() == m_hint) return m_hint->text();
  if (m_area->currentWidget() == m_loading) return QStringLiteral("Loading chart\u2026");
  if (m_area->currentWidget() == m_message) return m_messageTitle->text() + u'\n' + m_messageText->text();
  return {};
}

void ChartCellView::refreshArea(const ChartSpec& current) {
  const Palette& p = pal();
  const auto css = [](const QColor& c) { return c.name(QColor::HexArgb); };
  const auto hint = [&](const QString& text) {
    m_hint->setText(text);
    m_hint->setFont(systemFont(12 * scale()));
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(css(p.textFaint)));
    m_area->setCurrentWidget(m_hint);
  };
  const auto message = [&](const QString& title, const QString& text) {
    m_messageTitle->setText(title);
    m_messageTitle->setFont(systemFont(13 * scale(), QFont::DemiBold));
    m_messageTitle->setStyleSheet(QStringLiteral("color: %1;").arg(css(p.textHi)));
    m_messageText->setText(text);
    m_messageText->setFont(systemFont(11 * scale()));
    m_messageText->setStyleSheet(QStringLiteral("color: %1;").arg(css(p.textMuted2)));
    // A wrapped label in a box layout is given one line's height unless it asks for its own.
    m_messageText->setFixedHeight(m_messageText->heightForWidth(320));
    m_message->findChild<SymbolTile*>(QStringLiteral("chartMessageSymbol"))->setColor(p.error);
    m_area->setCurrentWidget(m_message);
  };
  for (auto* label : m_loading->findChildren<QLabel*>()) {
    label->setFont(systemFont(11 * scale()));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(css(p.textFaint)));
  }
  if (m_model.analysisStore().localSchemaByTab->value(m_tabID).isEmpty()) {
    hint(QStringLiteral("Run a SQL cell first \u2014 charts bind to a result table."));
    return;
  }
  if (!current.isComplete()) {
    hint(current.mark == ChartSpec::Mark::arc ? QStringLiteral("Pick a table, then a value (Y) and a category (Color) to plot.")
                                              : QStringLiteral("Pick a table, then X and Y columns to plot."));
    return;
  }
  if (!m_loaded || m_loadedKey != specKey(current)) {
    m_area->setCurrentWidget(m_loading);
    return;
  }
  switch (m_loaded->kind) {
    case LoadedKind::tooManyRows:
      message(QStringLiteral("Too much data to chart"), tooManyRowsText(m_loaded->count, current.isScatter()));
      return;
    case LoadedKind::tooManySeries:
      message(QStringLiteral("Too many series to chart"), tooManySeriesText(m_loaded->count));
      return;
    case LoadedKind::pieNegativeValues:
      message(QStringLiteral("Pie charts can't show these values"),
              QStringLiteral("One or more categories sum to a negative or non-finite value, which a pie (a "
                             "part-to-whole) can't represent. Use a bar chart, or filter/aggregate the SQL cell that "
                             "builds this table."));
      return;
    case LoadedKind::noData:
      hint(QStringLiteral("No data to plot \u2014 the selected columns have no plottable values (an empty result, or "
                          "every value is NULL / non-numeric)."));
      return;
    case LoadedKind::chart: break;
  }
  const QString title = current.title && !current.title->isEmpty() ? *current.title : defaultTitle(current);
  m_title->setText(WendCharts::graphemeCount(title) > 256 ? WendCharts::graphemePrefix(title, 256) : title);
  m_title->setFont(systemFont(15 * scale(), QFont::DemiBold));
  m_title->setStyleSheet(QStringLiteral("color: %1;").arg(css(p.textHi)));
  const bool pie = current.mark == ChartSpec::Mark::arc;
  WendCharts::WendChart::Options options;
  if (!pie) {
    options.xName = current.x;
    options.yName = current.y;
  }
  options.showsAxes = true;
  options.theme = p.isLight ? WendCharts::WendChartTheme::light() : WendCharts::WendChartTheme::dark();
  if (!(m_chart->data().resolved.stamp == m_loaded->data.resolved.stamp && m_chart->data().mark == m_loaded->data.mark)) {
    m_chart->setData(m_loaded->data, options);
  } else {
    m_chart->setData(m_chart->data(), options);
  }
  m_chart->setFixedHeight(!pie && current.color ? 384 : 300);
  m_chart->setLiveResizing(PanelResizeState::shared().active.get());
  m_area->setCurrentWidget(m_chartBlock);
}

}  // namespace Wendrift
