#include "results/views/MemoryView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <WendCharts/WendChart.h>

#include <cmath>

#include "documents/DocumentStore.h"
#include "documents/chrome/DocumentLinks.h"
#include "ui/PaintedButton.h"
#include "model/AppModel.h"
#include "results/AnalysisStore.h"
#include "results/service/ResultsService.h"
#include <WendriftKit/ByteText.h>
#include "ui/theme/KitFont.h"
#include "ui/KitPaintingParts.h"
#include "ui/ScrollingColumn.h"
#include "ui/SectionHeader.h"
#include "ui/SymbolIcon.h"
#include "ui/SymbolTile.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/ThemeWatch.h"

namespace Wendrift {

namespace {

const auto css = cssColor;
const auto faded = withOpacity;
double mebibytes(std::int64_t bytes) { return double(bytes) / 1048576.0; }

QString timeText(const QDateTime& at) { return at.toLocalTime().toString(QStringLiteral("HH:mm:ss")); }

// A capsule track with a fill of at least 2 points.
class Gauge : public QWidget {
 public:
  Gauge(double fraction, QColor color, QSize size, QWidget* parent)
      : QWidget(parent), m_fraction(std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0)), m_color(color) {
    setFixedSize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = ThemeHolder::shared().palette.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.12) : QColor::fromRgbF(1, 1, 1, 0.08));
    painter.drawPath(roundedPath(QRectF(rect()), height() / 2.0));
    painter.setBrush(m_color);
    painter.drawPath(roundedPath(QRectF(0, 0, std::max(2.0, width() * m_fraction), height()), height() / 2.0));
  }

 private:
  double m_fraction;
  QColor m_color;
};

// The memory history: an area chart without axes, and "Collecting…" over it until it has points.
class ChartView : public QWidget {
 public:
  ChartView(const WendCharts::WendSeries& series, WendCharts::WendChart::Options options, bool collecting,
            QWidget* parent)
      : QWidget(parent) {
    setFixedHeight(96);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 2);
    m_chart = new WendCharts::WendChart(WendCharts::WendMark::area, {series}, std::move(options), this);
    layout->addWidget(m_chart);
    if (collecting) {
      auto* note = new QLabel(QStringLiteral("Collecting\u2026"), this);
      note->setAlignment(Qt::AlignCenter);
      note->setFont(systemFont(10 * scale()));
      note->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(ThemeHolder::shared().palette->textFaint2)));
      note->setAttribute(Qt::WA_TransparentForMouseEvents);
      m_note = note;
    }
  }
  WendCharts::WendChart* chart() const { return m_chart; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (m_note) {
      m_note->setGeometry(rect());
      m_note->raise();
    }
  }

 private:
  WendCharts::WendChart* m_chart = nullptr;
  QLabel* m_note = nullptr;
};

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setFont(font);
  made->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
  return made;
}

// One row of the tab or eviction list: a fixed height and a 1 pt line in the border colour at
// half opacity along its bottom, the last row's included.
class MemoryListRow : public QWidget {
 public:
  MemoryListRow(int height, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memoryListRow"));
    setFixedHeight(height);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(0, height() - 1, width(), 1), faded(ThemeHolder::shared().palette->border, 0.5));
  }
};

// The box that stacks the list rows without spacing: panel fill, panel outline, radius 10.
QVBoxLayout* memoryListBox(QVBoxLayout* column, QWidget* body, const QString& name) {
  const auto& palette = ThemeHolder::shared().palette.get();
  auto* box = new QFrame(body);
  box->setObjectName(name);
  box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                         .arg(name,
                              css(palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.03) : QColor::fromRgbF(1, 1, 1, 0.02)),
                              css(palette.panelBorder)));
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  column->addWidget(box);
  return stack;
}

// A Clear button's label: a spinner while busy, else the trash symbol, then the text. The
// whole outlined button takes the click.
QPushButton* memoryClearButton(const QString& text, bool busy, double symbolSize, double textSize, int spacing, QColor ink,
                         QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setAccessibleName(text);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  if (busy) {
    row->addWidget(new SmallSpinner(button));
  } else {
    row->addWidget(new SymbolTile(QStringLiteral("trash"), ink, Qt::transparent,
                                  QSize(int(std::ceil(symbolSide(symbolSize))), int(std::ceil(symbolSide(symbolSize)))),
                                  symbolSize, button));
  }
  auto* caption = label(text, systemFont(textSize * scale(), QFont::Medium), ink, button);
  caption->setObjectName(QStringLiteral("clearCaption"));
  caption->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(caption);
  button->setMinimumWidth(row->sizeHint().width());
  return button;
}

}  // namespace

MemoryView::MemoryView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
  m_column = makeScrollingColumn(this, 14, 16);
  const auto queue = [this] { KitTiming::nextTurnOnce(this, m_rebuildQueued, [this] { rebuild(); }); };
  model.resultsService().duckdbMemoryBytes.subscribe(this, queue);
  model.resultsService().duckdbTempBytes.subscribe(this, queue);
  model.resultsService().duckdbMemoryRows.subscribe(this, queue);
  model.resultsService().duckdbMemoryHistory.subscribe(this, queue);
  model.resultsService().duckdbTempHistory.subscribe(this, queue);
  model.resultsService().duckdbEvictions.subscribe(this, queue);
  onThemeChange(this, queue);
  rebuild();
}

WendriftKit::Task<void> MemoryView::clearTab(QString tabID) {
  QPointer<MemoryView> self(this);
  AppModel* model = &m_model;
  m_terminating.insert(tabID);
  rebuild();
  co_await model->documentStore().runs().cancelRuns(tabID);
  co_await model->assistantToolsService().cancelAdHocRuns(tabID);
  co_await model->analysisStore().closeEngines(tabID);
  co_await model->resultsService().refreshMemoryUsage();
  if (!self) co_return;
  m_terminating.remove(tabID);
  rebuild();
}

WendriftKit::Task<void> MemoryView::clearAll() {
  QPointer<MemoryView> self(this);
  AppModel* model = &m_model;
  m_terminatingAll = true;
  rebuild();
  co_await model->resultsService().closeAllEngines();
  if (!self) co_return;
  m_terminatingAll = false;
  rebuild();
}

QStringList MemoryView::rowTexts(const QString& tabID) const {
  for (const auto& row : m_model.resultsService().duckdbMemoryRows.get()) {
    if (row.tabID == tabID) return {WendriftKit::byteText(row.bytes), WendriftKit::byteText(row.tempBytes)};
  }
  return {};
}

QString MemoryView::memoryFigureText() const {
  return WendriftKit::byteText(m_model.resultsService().duckdbMemoryBytes.get());
}
QString MemoryView::memoryLimitText() const {
  return QStringLiteral("/ ") + WendriftKit::byteText(m_model.resultsService().effectiveMemoryLimitBytes());
}

QString MemoryView::memoryLineLabel() const {
  const std::int64_t limit = m_model.resultsService().effectiveMemoryLimitBytes();
  if (limit <= 0) return {};
  return WendriftKit::byteText(limit) + (m_model.settingsService().duckdbMemoryLimitBytes.get() < 1
                                             ? QStringLiteral(" \u00b7 no limit")
                                             : QStringLiteral(" limit"));
}

QWidget* MemoryView::panel(bool memory) {
  const auto& palette = ThemeHolder::shared().palette.get();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  const ResultsService& results = m_model.resultsService();
  const std::int64_t figure = memory ? results.duckdbMemoryBytes.get() : results.duckdbTempBytes.get();
  const std::int64_t limit = memory ? results.effectiveMemoryLimitBytes() : m_model.settingsService().duckdbTempLimitBytes.get();
  const auto& history = memory ? results.duckdbMemoryHistory.get() : results.duckdbTempHistory.get();
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("panel"));
  box->setStyleSheet(QStringLiteral("QFrame#panel { background: %1; border: 1px solid %2; border-radius: 12px; }")
                         .arg(css(palette.isLight ? QColor::fromRgbF(0, 0, 0, 0.03) : QColor::fromRgbF(1, 1, 1, 0.02)),
                              css(palette.panelBorder)));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(20);
  auto* left = new QVBoxLayout();
  left->setSpacing(4);
  auto* titleLine = new QHBoxLayout();
  titleLine->setSpacing(7);
  const double symbolPoints = 12;
  const int symbolBox = int(std::ceil(symbolSide(symbolPoints)));
  titleLine->addWidget(new SymbolTile(memory ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive"), highlight,
                                      Qt::transparent, QSize(symbolBox, symbolBox), symbolPoints, box),
                       0, Qt::AlignVCenter);
  titleLine->addWidget(label(memory ? QStringLiteral("Memory used") : QStringLiteral("Temp spill on disk"),
                             systemFont(12 * scale(), QFont::DemiBold), palette.textHi, box),
                       0, Qt::AlignVCenter);
  titleLine->addStretch(1);
  left->addLayout(titleLine);
  auto* figures = new QHBoxLayout();
  figures->setSpacing(6);
  figures->addWidget(label(WendriftKit::byteText(figure), ThemeHolder::shared().monoFont(26, QFont::Bold), palette.textHi, box));
  figures->addWidget(label(QStringLiteral("/ ") + (limit < 1 ? QStringLiteral("no limit") : WendriftKit::byteText(limit)),
                           systemFont(12 * scale()), palette.textMuted2, box),
                     0, Qt::AlignBottom);
  figures->addStretch(1);
  left->addLayout(figures);
  const double fraction = limit < 1 ? 0 : std::min(double(figure) / double(limit), 1.0);
  const bool over = limit >= 1 && figure > limit;
  left->addWidget(new Gauge(fraction, over ? palette.error : highlight, QSize(190, 7), box));
  auto* leftBox = new QWidget(box);
  leftBox->setFixedWidth(210);
  leftBox->setLayout(left);
  row->addWidget(leftBox, 0, Qt::AlignTop);
  auto* right = new QVBoxLayout();
  right->setSpacing(6);
  right->addWidget(new SectionHeader(memory ? QStringLiteral("MEMORY USED OVER TIME") : QStringLiteral("TEMP SPILL OVER TIME"),
                                     palette.textMuted2, box));
  WendCharts::WendSeries series;
  for (const auto& sample : history) series.points << WendCharts::WendPoint{timeText(sample.at), mebibytes(sample.bytes)};
  WendCharts::WendChart::Options options;
  options.showsAxes = false;
  if (memory && limit > 0) options.yLine = WendCharts::WendYLine{mebibytes(limit), memoryLineLabel()};
  if (!memory && limit >= 1) {
    options.yLine = WendCharts::WendYLine{mebibytes(limit), WendriftKit::byteText(limit) + QStringLiteral(" limit")};
  }
  WendCharts::WendChartTheme theme = palette.isLight ? WendCharts::WendChartTheme::light() : WendCharts::WendChartTheme::dark();
  theme.gradientStart = theme.gradientEnd = highlight;
  options.theme = theme;
  right->addWidget(new ChartView(series, std::move(options), history.size() <= 1, box));
  row->addLayout(right, 1);
  return box;
}

void MemoryView::rebuild() {
  clearLayout(m_column);
  QWidget* body = m_column->parentWidget();
  const auto& palette = ThemeHolder::shared().palette.get();
  auto* banner = makeInfoCard(QStringLiteral("The working memory that holds your query results across every editor \u2014 "
                                             "plus the temporary disk it spills to when results grow past the limit."),
                              body);
  m_column->addWidget(banner);
  m_column->addWidget(panel(true));
  m_column->addWidget(panel(false));

  const auto& rows = m_model.resultsService().duckdbMemoryRows.get();
  m_column->addLayout(resultsHeader(!rows.isEmpty(), body));
  if (rows.isEmpty()) {
    auto* empty = label(QStringLiteral("No results yet. Run a query or notebook cell to build one."),
                        systemFont(11.5 * scale()), palette.textFaint2, body);
    empty->setContentsMargins(0, 16, 0, 16);
    m_column->addWidget(empty);
  }
  const ResultsService& results = m_model.resultsService();
  const std::int64_t limit = results.effectiveMemoryLimitBytes();
  const double denominator = limit > 0 ? double(limit) : double(std::max<std::int64_t>(results.duckdbMemoryBytes.get(), 1));
  QVBoxLayout* tabList = rows.isEmpty() ? nullptr : memoryListBox(m_column, body, QStringLiteral("memoryTabList"));
  for (const auto& row : rows) tabList->addWidget(tabRow(row, denominator, body));
  const auto& evictions = m_model.resultsService().duckdbEvictions.get();
  if (!evictions.isEmpty()) addEvictions(evictions, body);
  m_column->addStretch(1);
}

// "Results" with "Clear all" while there are any.
QHBoxLayout* MemoryView::resultsHeader(bool hasRows, QWidget* body) {
  const auto& palette = ThemeHolder::shared().palette.get();
  auto* header = new QHBoxLayout();
  header->setContentsMargins(2, 0, 2, 0);
  header->setSpacing(8);
  header->addWidget(new SectionHeader(QStringLiteral("Results"), palette.textFaint2, body));
  header->addStretch(1);
  if (hasRows) {
    auto* all = memoryClearButton(QStringLiteral("Clear all"), m_terminatingAll, 10.5, 11.5, 6, palette.error, body);
    all->setObjectName(QStringLiteral("clearAll"));
    all->setEnabled(clearAllEnabled());
    all->setFixedHeight(28);
    all->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 7px; padding: 0 11px; "
                                      "background: transparent; }")
                           .arg(css(faded(palette.error, 0.4))));
    all->setMinimumWidth(all->minimumWidth() + 22);
    // Started on the next turn: the rebuild it makes deletes the button being clicked.
    connect(all, &QPushButton::clicked, this,
            [this] { KitTiming::nextTurn(this, [this] { m_tasks.append(clearAll()); }); });
    header->addWidget(all);
  }
  return header;
}

// A tab's row: its avatar, kind and title, the share of the limit it holds, its memory and temp disk, and Clear.
QWidget* MemoryView::tabRow(const DBMemoryRow& row, double denominator, QWidget* body) {
  const auto& palette = ThemeHolder::shared().palette.get();
  const QColor highlight = ThemeHolder::shared().highlightColor();
  auto* line = new MemoryListRow(52, body);
  line->setProperty("tabID", row.tabID);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(12, 0, 12, 0);
  layout->setSpacing(12);
  layout->addWidget(new ProfileAvatar(m_model, {.tabID = row.tabID}, 20, line));
  layout->addWidget(new SymbolTile(row.isNotebook ? QStringLiteral("note.text") : QStringLiteral("curlybraces"), highlight,
                                   faded(highlight, 0.07), QSize(22, 22), 11, line));
  layout->addWidget(label(row.title, systemFont(13 * scale(), QFont::Medium), palette.textHi, line));
  layout->addWidget(new GoToDocumentButton(m_model, row.tabID, row.isNotebook, line));
  layout->addStretch(1);
  layout->addSpacing(12);
  layout->addWidget(new Gauge(double(row.bytes) / denominator, highlight, QSize(130, 6), line));
  for (const auto& [caption, bytes] : {std::pair{QStringLiteral("MEMORY"), row.bytes},
                                       std::pair{QStringLiteral("TEMP DISK"), row.tempBytes}}) {
    auto* figure = new QVBoxLayout();
    figure->setSpacing(2);
    QFont captionFont = ThemeHolder::shared().monoFont(8, QFont::Bold);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    figure->addWidget(label(caption, captionFont, palette.textFaint2, line), 0, Qt::AlignRight);
    figure->addWidget(label(WendriftKit::byteText(bytes), ThemeHolder::shared().monoFont(11), palette.textMuted, line), 0,
                      Qt::AlignRight);
    // At least 70 wide; a longer byte text widens its column rather than being cut.
    auto* box = new QWidget(line);
    box->setMinimumWidth(70);
    box->setLayout(figure);
    layout->addWidget(box);
  }
  auto* clear = memoryClearButton(QStringLiteral("Clear"), isClearing(row.tabID), 10, 11, 5, palette.textMid, line);
  clear->setObjectName(QStringLiteral("clearTab"));
  clear->setEnabled(!isClearing(row.tabID));
  clear->setFixedHeight(26);
  clear->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 6px; padding: 0 9px; "
                                      "background: transparent; }")
                           .arg(css(palette.borderStrong)));
  clear->setMinimumWidth(clear->minimumWidth() + 18);
  connect(clear, &QPushButton::clicked, this, [this, tabID = row.tabID] {
    KitTiming::nextTurn(this, [this, tabID] { m_tasks.append(clearTab(tabID)); });
  });
  layout->addWidget(clear);
  return line;
}

// "Evictions": what was freed, when.
void MemoryView::addEvictions(const QList<EvictionEntry>& evictions, QWidget* body) {
  const auto& palette = ThemeHolder::shared().palette.get();
  auto* section = new QVBoxLayout();
  section->setSpacing(6);
  section->setContentsMargins(0, 4, 0, 0);
  auto* title = new SectionHeader(QStringLiteral("Evictions"), palette.textFaint2, body);
  title->setContentsMargins(2, 0, 2, 0);
  section->addWidget(title);
  m_column->addLayout(section);
  QVBoxLayout* list = memoryListBox(section, body, QStringLiteral("memoryEvictionList"));
  for (const auto& entry : evictions) {
    auto* line = new MemoryListRow(34, body);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(10);
    layout->addWidget(new SymbolTile(QStringLiteral("bolt.slash"), palette.textMuted2, Qt::transparent, QSize(16, 16), 10,
                                     line));
    layout->addWidget(label(entry.title, systemFont(12 * scale(), QFont::Medium), palette.textHi, line));
    layout->addWidget(label(QStringLiteral("freed ") + WendriftKit::byteText(entry.bytes), ThemeHolder::shared().monoFont(10.5),
                            palette.textMuted2, line));
    layout->addStretch(1);
    layout->addSpacing(8);
    layout->addWidget(label(timeText(entry.at), ThemeHolder::shared().monoFont(10), palette.textFaint2, line));
    list->addWidget(line);
  }
}

}  // namespace Wendrift
