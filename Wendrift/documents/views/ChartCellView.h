#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>

#include <WendCharts/WendChartData.h>
#include <WendriftKit/Task.h>

#include "records/ChartSpec.h"

class QLabel;
class QStackedLayout;

namespace WendCharts {
class WendChart;
}

namespace Wendrift {

class AppModel;
class AnchoredPopupController;
class ChartPill;

// A chart cell's body, in notebooks and in a query tab's Chart section: the controls that edit
// its settings, a divider, and the chart area (a hint, the loading view, a message, or the titled
// chart). It reads the cell's source at every redraw and loads the bound result table of the
// tab's results engine within fixed limits whenever the settings' key, the tab's own outputs or its
// run state change; a superseded load never writes. Main thread only.
class ChartCellView : public QWidget {
  Q_OBJECT
 public:
  enum class LoadedKind { chart, tooManyRows, tooManySeries, pieNegativeValues, noData };
  struct Loaded {
    LoadedKind kind = LoadedKind::noData;
    WendCharts::WendChartData data;
    std::int64_t count = 0;
  };
  static constexpr std::int64_t kRowLimit = 20000;
  static constexpr std::int64_t kSeriesLimit = 100;

  ChartCellView(AppModel& model, QString tabID, QString cellID, QWidget* parent = nullptr);
  ~ChartCellView() override;

  // ---- Plain rules ----
  static WendCharts::WendMark wendMark(ChartSpec::Mark mark);
  // Table, mapped mark and the three columns, each length-prefixed so that no names run together.
  static QString specKey(const ChartSpec& spec);
  static QString defaultTitle(const ChartSpec& spec);
  static QList<WendCharts::WendSeries> buildSeries(const std::optional<QStringList>& labels,
                                                   const std::optional<std::vector<std::optional<double>>>& values,
                                                   const std::optional<QStringList>& groups, WendCharts::WendMark mark);
  // The outcome of finished reads: a chart, or why not.
  static Loaded outcome(WendCharts::WendMark mark, const QList<WendCharts::WendSeries>& series);
  static QString tooManyRowsText(std::int64_t count, bool scatter);
  static QString tooManySeriesText(std::int64_t count);

  // ---- State ----
  ChartSpec spec() const;
  QString loadKey() const;
  std::uint64_t outputsSignature() const;
  QStringList tableColumns() const;
  const std::optional<Loaded>& loaded() const { return m_loaded; }
  const QString& loadedKey() const { return m_loadedKey; }
  const std::optional<QString>& openPill() const { return m_openPill; }
  int loadsStarted() const { return m_loadsStarted; }
  // The text the chart area shows ("" while the chart shows), for tests and accessibility.
  QString chartAreaText() const;
  WendCharts::WendChart* chart() const { return m_chart; }

  // ---- Controls ----
  void togglePill(const QString& key);
  void chooseTable(const std::optional<QString>& table);
  void chooseMark(const std::optional<QString>& label);
  void chooseX(const std::optional<QString>& column);
  void chooseY(const std::optional<QString>& column);
  void chooseColor(const std::optional<QString>& column);
  ChartPill* pill(const QString& key) const;

 private:
  QWidget* buildControls();
  QWidget* buildArea();
  QWidget* buildLoadingPage(QWidget* areaHost);
  QWidget* buildMessagePage(QWidget* areaHost);
  QWidget* buildChartBlock(QWidget* areaHost);
  // Looks again when the cell's spec, the tab's outputs or runs, the local schema or the theme change.
  void observeSources();
  static WendriftKit::Task<void> load(QPointer<ChartCellView> self, AppModel* model, QString tabID, ChartSpec spec,
                                      QString key);
  void scheduleRefresh();
  // Takes the tab's cell ids and this cell's source as seen; true when either differs from what
  // was seen before.
  bool noteDocument();
  void refresh();
  void refreshControls(const ChartSpec& spec);
  void refreshArea(const ChartSpec& spec);
  void maybeStartLoad(const ChartSpec& spec);
  void write(const ChartSpec& spec);
  void openPicker(const QString& key);
  QWidget* pickerList(const QList<std::optional<QString>>& items, const std::optional<QString>& selection,
                      const std::function<QString(const QString&)>& label, const QHash<QString, QString>& icons,
                      const std::function<void(std::optional<QString>)>& choose);

  AppModel& m_model;
  QString m_tabID;
  QString m_cellID;
  std::optional<Loaded> m_loaded;
  QString m_loadedKey;
  std::optional<QString> m_openPill;
  QString m_runningKey;
  std::optional<WendriftKit::ScopedTask> m_load;
  int m_loadsStarted = 0;
  bool m_refreshQueued = false;
  QStringList m_seenCellIDs;
  QString m_seenSource;
  qsizetype m_seenAt = -1;  // where this cell stood in m_seenCellIDs
  bool m_scrollHooked = false;
  QWidget* m_controls = nullptr;
  QHash<QString, ChartPill*> m_pills;
  QWidget* m_divider = nullptr;
  QStackedLayout* m_area = nullptr;
  QLabel* m_hint = nullptr;
  QWidget* m_loading = nullptr;
  QWidget* m_message = nullptr;
  QLabel* m_messageTitle = nullptr;
  QLabel* m_messageText = nullptr;
  QWidget* m_chartBlock = nullptr;
  QLabel* m_title = nullptr;
  WendCharts::WendChart* m_chart = nullptr;
  AnchoredPopupController* m_popup = nullptr;
};

}  // namespace Wendrift
