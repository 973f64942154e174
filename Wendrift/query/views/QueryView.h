#pragma once

#include <QPointer>
#include <QStackedWidget>

class QLabel;

#include <cstdint>
#include <memory>
#include <optional>

#include "documents/chrome/QueryRunRoad.h"
#include "records/NotebookCell.h"
#include "records/QueryResult.h"
#include "results/ResultsPageSource.h"

namespace Wendrift {

class AppModel;
class BottomToolbox;
class DocumentScaffold;
class EditorFindOverlay;
class QueryEditedFlag;
class QuerySuggestionReviewPlace;
class ResultsGrid;
class SQLEditor;
class StatementResultPicker;
class WindowState;

// The whole content of a query tab: the SQL editor over a bottom panel of six sections
// (Messages, Results, Schema, Chart, Parameters, Versions) inside the document scaffold; the
// loading placeholder while the tab's text is still in the store. It owns no document data.
// Main thread only.
class QueryView : public QStackedWidget {
  Q_OBJECT
 public:
  // `road` is what Run, Run statement and Stop take (the model's when none is given); it outlives
  // the view.
  QueryView(AppModel& model, const QString& tabID, WindowState* window, QWidget* parent = nullptr,
            QueryRunRoad* road = nullptr);
  ~QueryView() override;

  bool isLoading() const;
  SQLEditor* editor() const { return m_editor; }
  // The editor's place, which holds the suggestion review while the tab is under review.
  QuerySuggestionReviewPlace* reviewPlace() const { return m_reviewPlace; }
  // The find bar over the editor (shown while the tab's find controller is visible).
  EditorFindOverlay* findOverlay() const { return m_findOverlay; }
  DocumentScaffold* scaffold() const { return m_scaffold; }
  BottomToolbox* toolbox() const { return m_toolbox; }
  ResultsGrid* grid() const { return m_grid; }
  // The row-number width the displayed result is shown with.
  double gridRowNumberWidth() const { return m_gridRowNumberWidth; }
  StatementResultPicker* picker() const { return m_picker; }
  // What the Results section shows: the grid's title, "Running…" or "Run a query to see results.".
  QString resultsText() const;
  // Whether the line saying the last run was stopped stands over the earlier results.
  bool showsStoppedNote() const;
  std::optional<std::int64_t> selectedStatement() const { return m_selected; }
  bool editedFlag() const;

  // The picker's choice, a gutter run, a whole run.
  void chooseStatement(std::int64_t number);
  void runStatement(std::int64_t number);
  void runAll();
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void refreshResults();
  // Anything but the text changed: the next refresh is a whole one.
  void onStoreChanged();
  // A whole refresh, or the text alone when nothing else changed since the last.
  void queueRefresh();
  void showText(const QList<NotebookCell>& cells);
  AppModel& m_model;
  std::unique_ptr<ModelQueryRunRoad> m_modelRoad;
  QueryRunRoad* m_road;
  QString m_tabID;
  QPointer<WindowState> m_window;
  QWidget* m_loading = nullptr;
  DocumentScaffold* m_scaffold = nullptr;
  SQLEditor* m_editor = nullptr;
  QuerySuggestionReviewPlace* m_reviewPlace = nullptr;
  EditorFindOverlay* m_findOverlay = nullptr;
  BottomToolbox* m_toolbox = nullptr;
  QWidget* m_results = nullptr;
  ResultsGrid* m_grid = nullptr;
  QString m_gridTitle;
  double m_gridRowNumberWidth = 0;
  void showGrid(const QueryResult& result, const QString& title, const QString& kind, std::int64_t statement,
                std::optional<ResultsPageSource> source, const QString& table = QString());
  // The placeholder: the spinner (only while running) beside the text, centred in the area.
  QWidget* m_resultsPlaceholder = nullptr;
  QWidget* m_runningSpinner = nullptr;
  QLabel* m_resultsText = nullptr;
  QLabel* m_stoppedNote = nullptr;
  StatementResultPicker* m_picker = nullptr;
  QueryEditedFlag* m_edited = nullptr;
  QWidget* m_sectionStack = nullptr;
  std::optional<std::int64_t> m_selected;
  bool m_keepSelection = false;
  bool m_showPicker = false;
  std::optional<std::int64_t> m_lastExecutionCount;
  bool m_wasRunning = false;
  int m_lastErrorJump = 0;
  bool m_refreshQueued = false;
  bool m_fullRefreshDue = false;
  QString m_shownFirstCellID;  // the cell whose output the last whole refresh showed
};

}  // namespace Wendrift
