#pragma once
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

#include "query/views/StatementResultPicker.h"
#include "records/CellOutput.h"
#include "records/NotebookCellShape.h"
#include "results/GridCaches.h"

class QStackedWidget;

namespace Wendrift {

class AppModel;
class BottomToolbox;
class ResultsGrid;

// One result of a notebook cell's statement, as the bar lists them.
struct NotebookResult {
  QString cellID;
  std::int64_t ordinal = 0;
  StatementResult statement;
};

// The bar's plain rules.
namespace NotebookBarRules {
// The statements with a result, cell by cell in document order; `outputOf` gives a cell's output
// in place, or null.
QList<NotebookResult> results(const QList<NotebookCell>& cells,
                              const std::function<const CellOutput*(const QString& cellID)>& outputOf);
// The chosen (cell, statement) when still listed, else the last; none for an empty list.
std::optional<qsizetype> shown(const QList<NotebookResult>& results,
                               const std::optional<std::pair<QString, std::int64_t>>& selected);
// Each result's label: "Cell 3", or "Cell 3 · Query 2" when the cell has more than one listed
// result.
QStringList labels(const QList<NotebookResult>& results);
}  // namespace NotebookBarRules

// A row's one-line preview, cut at its end with an ellipsis when it does not fit.
class CellPreviewLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CellPreviewLabel(const QString& text, QWidget* parent = nullptr);
  void setFullText(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();
  QString m_fullText;
};

// Lists the cells with a pill of their display modes each, and a header that sets every cell.
class CellVisibilityPanel : public QWidget {
  Q_OBJECT
 public:
  CellVisibilityPanel(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  // The preview text of a row: the source on one line, "empty" when there is none.
  static QString preview(const NotebookCell& cell);
  void rebuild();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Typing changes one row's preview only: the rows are rebuilt when the cells' ids, kinds,
  // ordinals or modes change, and only while the panel is on screen.
  void sync();
  AppModel& m_model;
  QString m_tabID;
  QWidget* m_rows = nullptr;
  QLabel* m_placeholder = nullptr;
  QList<NotebookCell> m_shown;
  QHash<QString, CellPreviewLabel*> m_previews;
  bool m_queued = false;
  bool m_stale = true;
};

// The notebook's bottom panel: Messages, Results (a grid over the chosen statement result, a
// hundred rows a page), Schema, Parameters, Versions and Cell visibility, with badges for unseen
// errors and uncommitted changes. Open state and section are the tab's.
//
// Threads: main thread only.
class NotebookBottomBar : public QWidget {
  Q_OBJECT
 public:
  NotebookBottomBar(AppModel& model, const QString& tabID, QWidget* parent = nullptr);

  BottomToolbox* toolbox() const { return m_toolbox; }
  ResultsGrid* grid() const { return m_grid; }
  QString resultsText() const;
  StatementResultPicker* picker() const { return m_picker; }
  void choose(const QString& cellID, std::int64_t statement);
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeToolbox();
  void queueRefresh();
  void followRuns();
  AppModel& m_model;
  QList<NotebookCellShape> m_shownCells;
  QString m_tabID;
  BottomToolbox* m_toolbox = nullptr;
  QStackedWidget* m_sections = nullptr;
  ResultsGrid* m_grid = nullptr;
  QLabel* m_resultsText = nullptr;
  StatementResultPicker* m_picker = nullptr;
  QWidget* m_clear = nullptr;
  bool m_showPicker = false;
  std::optional<std::pair<QString, std::int64_t>> m_selected;
  // What the picker and the grid were last given: a refresh that would give them the same again
  // (a cell added or removed elsewhere) leaves them be.
  struct Shown {
    QList<std::pair<QString, std::int64_t>> listed;
    QList<StatementResultPicker::Item> items;
    int chosen = -1;
    GridResultIdentity identity;
    QueryResult result;
    bool paged = false;
    QString kind;
    bool operator==(const Shown& other) const;
  };
  std::optional<Shown> m_shown;
  std::optional<QString> m_runningCell;
  bool m_wasRunning = false;
  bool m_queued = false;
};

}  // namespace Wendrift
