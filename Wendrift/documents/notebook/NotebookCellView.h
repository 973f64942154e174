#pragma once
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "records/CellOutput.h"
#include "records/NotebookCell.h"

class QLabel;
class QVBoxLayout;

class QMenu;

namespace Wendrift {

class AppModel;
class EditorFindController;
class MarkdownCellView;
class NotebookSQLEditor;
class SymbolButton;
class ResultsGrid;

// A finished cell output: per statement (up to ten; of more, the first) its result grid behind a
// dwell gate, ten rows a page, as high as its rows, or its message; an output without statements
// shows its message. Failed parts are in the error colour.
class CellOutputView : public QWidget {
  Q_OBJECT
 public:
  CellOutputView(AppModel& model, const QString& tabID, const QString& cellID, const CellOutput& output, bool edited,
                 QWidget* parent = nullptr);
  QList<ResultsGrid*> grids() const;
};

// The card of one notebook cell: the header (label, mode badge, Markdown edit, "fmt", display
// mode, run control, menu) over the body of its kind: the SQL editor and its finished output, the
// Markdown view, or the chart behind a dwell gate. A hidden cell is a 28-high row with the
// controls, unless its output failed. It keeps no data: it reads the document store and changes
// it only through its operations; its row is rebuilt when kind, mode or editing change.
//
// Threads: main thread only.
class NotebookCellView : public QWidget {
  Q_OBJECT
 public:
  NotebookCellView(AppModel& model, const QString& tabID, const NotebookCell& cell, const QColor& accent,
                   EditorFindController* find, QWidget* parent = nullptr);

  // What the run control shows for the tab's state now.
  struct RunControl {
    enum class Kind { stopping, stop, run };
    Kind kind = Kind::run;
    QString help;
    bool enabled = true;
    bool operator==(const RunControl&) const = default;
  };
  static RunControl runControl(bool stopping, bool cellRunning, bool exportRuns, bool tabHasRun);

  const NotebookCell& cell() const { return m_cell; }
  NotebookSQLEditor* sqlEditor() const { return m_sqlEditor; }
  MarkdownCellView* markdownView() const { return m_markdown; }
  CellOutputView* outputView() const { return m_outputView; }
  QLabel* label() const { return m_label; }
  QLabel* modeBadge() const { return m_badge; }
  SymbolButton* runButton() const { return m_run; }
  SymbolButton* modeButton() const { return m_mode; }
  // Fills the cell's "More…" menu: "Clear results" (SQL cells) and "Delete cell", each with its
  // symbol, whose name the action carries as its "symbol" property.
  void fillCellMenu(QMenu& menu);
  bool isCollapsed() const;
  void refresh();
  // The cell's source as it now stands in the document: its editor or rendering takes it (an
  // editor that has the focus keeps what is being typed in it).
  void followSource(const QString& source);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void buildHeader();
  void refreshOutput();
  void queueRefresh();
  AppModel& m_model;
  QString m_tabID;
  NotebookCell m_cell;
  QColor m_accent;
  QPointer<EditorFindController> m_find;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_header = nullptr;
  QLabel* m_label = nullptr;
  QLabel* m_failIcon = nullptr;
  QWidget* m_running = nullptr;
  QLabel* m_badge = nullptr;
  SymbolButton* m_mode = nullptr;
  SymbolButton* m_run = nullptr;
  QWidget* m_stopping = nullptr;
  QWidget* m_body = nullptr;
  NotebookSQLEditor* m_sqlEditor = nullptr;
  MarkdownCellView* m_markdown = nullptr;
  QWidget* m_outputArea = nullptr;
  CellOutputView* m_outputView = nullptr;
  std::optional<CellOutput> m_shownOutput;
  bool m_shownHydrating = false;
  bool m_shownOutputPart = false;  // the output part was built at least once
  bool m_refreshQueued = false;
};

}  // namespace Wendrift
