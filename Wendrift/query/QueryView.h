#pragma once

#include <QPointer>
#include <QStackedWidget>

class QLabel;

#include <cstdint>
#include <optional>

namespace Wendrift {

class AppModel;
class BottomToolbox;
class DocumentScaffold;
class QueryEditedFlag;
class SQLEditor;
class StatementResultPicker;
class WindowState;

// The Results section's grid. The results grid proper comes with its own view; until then this
// place shows the displayed result's title, its row count and the row-number width it would use.
class ResultsGridPlace : public QWidget {
  Q_OBJECT
 public:
  explicit ResultsGridPlace(QWidget* parent = nullptr);
  void show(const QString& title, std::int64_t rows, bool edited);
  QString title() const { return m_title; }
  double rowNumberWidth() const { return m_rowNumberWidth; }
  bool edited() const { return m_edited; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_title;
  std::int64_t m_rows = 0;
  double m_rowNumberWidth = 0;
  bool m_edited = false;
};

// The whole content of a query tab: the SQL editor over a bottom panel of six sections
// (Messages, Results, Schema, Chart, Parameters, Versions) inside the document scaffold; the
// loading placeholder while the tab's text is still in the store. It owns no document data.
// Main thread only.
class QueryView : public QStackedWidget {
  Q_OBJECT
 public:
  QueryView(AppModel& model, const QString& tabID, WindowState* window, QWidget* parent = nullptr);
  ~QueryView() override;

  bool isLoading() const;
  SQLEditor* editor() const { return m_editor; }
  DocumentScaffold* scaffold() const { return m_scaffold; }
  BottomToolbox* toolbox() const { return m_toolbox; }
  ResultsGridPlace* grid() const { return m_grid; }
  StatementResultPicker* picker() const { return m_picker; }
  // What the Results section shows: the grid's title, "Running…" or "Run a query to see results.".
  QString resultsText() const;
  std::optional<std::int64_t> selectedStatement() const { return m_selected; }
  bool editedFlag() const;

  // The picker's choice, a gutter run, a whole run.
  void chooseStatement(std::int64_t number);
  void runStatement(std::int64_t number);
  void runAll();
  void refresh();

 private:
  void build();
  void refreshResults();
  void onStoreChanged();
  AppModel& m_model;
  QString m_tabID;
  QPointer<WindowState> m_window;
  QWidget* m_loading = nullptr;
  DocumentScaffold* m_scaffold = nullptr;
  SQLEditor* m_editor = nullptr;
  BottomToolbox* m_toolbox = nullptr;
  QWidget* m_results = nullptr;
  ResultsGridPlace* m_grid = nullptr;
  QLabel* m_resultsText = nullptr;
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
};

}  // namespace Wendrift
