#pragma once
#include <QPointer>
#include <QSet>
#include <QStackedWidget>

#include <cstdint>
#include <optional>

#include "documents/notebook/NotebookTableView.h"
#include "records/NotebookCell.h"

namespace Wendrift {

class AppModel;
class ClockedFade;
class DocumentScaffold;
class EditorFindOverlay;
class NotebookBottomBar;
class NotebookCellView;
class NotebookDiffView;
class NotebookSuggestionDiffView;
struct PendingNotebookSuggestion;
class WindowState;

// The navigator at the notebook's trailing edge: top, previous cell, next cell, bottom.
class NotebookNavigator : public QWidget {
  Q_OBJECT
 public:
  // Room around the panel for its shadow.
  static constexpr int kShadowRoom = 6;
  explicit NotebookNavigator(std::function<void(NotebookNavDirection)> onMove, QWidget* parent = nullptr);
  // Whether a pointer at `at` in an area of `size` is in the navigator's hot zone: more than
  // width − 78 from the left and less than 190 from the vertical middle.
  static bool inHotZone(QPointF at, QSizeF size);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 Q_SIGNALS:
  void hoverChanged(bool hovering);
};

// The document area of a notebook tab: the loading placeholder while its content is still in the
// store, else the scaffold with the version diff or the notebook (a centred column of cell rows in
// the cell table, the end insert pill, the navigator, the find bar) over the bottom bar. Every
// change goes through the document store or the model; it owns only scroll and navigation state.
//
// Threads: main thread only.
class NotebookView : public QStackedWidget {
  Q_OBJECT
 public:
  NotebookView(AppModel& model, const QString& tabID, WindowState* window = nullptr, QWidget* parent = nullptr);
  ~NotebookView() override;

  bool isLoading() const;
  NotebookTableView* table() const { return m_table; }
  DocumentScaffold* scaffold() const { return m_scaffold; }
  NotebookBottomBar* bottomBar() const { return m_bar; }
  NotebookNavigator* navigator() const { return m_navigator; }
  // The navigator's fade and slide, on the kit's clock.
  ClockedFade* navigatorFade() const { return m_navFade; }
  // The card of a built row, if any.
  NotebookCellView* cellView(const QString& cellID) const;
  double contentWidth() const;
  // The L of the SQL editor's font, measured once per font and scale on an editor.
  static double editorLineHeight();
  static double markdownLineHeight();

  void insertCell(NotebookCellKind kind, const std::optional<QString>& beforeID);
  void undo();
  void redo();
  void scrollToCell(const QString& cellID);
  // Gives the keyboard to the cell's editor (an SQL cell's, or a text cell's while it is edited).
  void focusCellEditor(const QString& cellID);
  void navigate(NotebookNavDirection direction);
  void refresh();
  // The tab's suggestion while its review is open; the view shows it in place of the cells.
  std::optional<PendingNotebookSuggestion> pendingNotebookSuggestion() const;
  NotebookSuggestionDiffView* suggestionView() const { return m_suggestion; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void queueRefresh();
  void followSourceEdit(const QString& cellID, qsizetype at);
  void updateTable();
  void placeOverlays();
  void placeNavigator();
  void showSuggestionReview();
  QWidget* makeRow(int row);
  AppModel& m_model;
  QString m_tabID;
  QPointer<WindowState> m_window;
  QWidget* m_loading = nullptr;
  DocumentScaffold* m_scaffold = nullptr;
  QStackedWidget* m_content = nullptr;
  QWidget* m_notebookArea = nullptr;
  NotebookDiffView* m_diff = nullptr;
  NotebookSuggestionDiffView* m_suggestion = nullptr;
  NotebookTableView* m_table = nullptr;
  NotebookBottomBar* m_bar = nullptr;
  NotebookNavigator* m_navigator = nullptr;
  ClockedFade* m_navFade = nullptr;
  EditorFindOverlay* m_findOverlay = nullptr;
  // What a row was made from (the fields its look depends on, not a copy of the store's cell,
  // which would make the store copy every cell at the next keystroke) and what it came to.
  struct RowCell {
    QString id;
    NotebookCellKind kind = NotebookCellKind::sql;
    CellDisplayMode displayMode = CellDisplayMode::visible;
    QString source;  // an SQL row's look follows its line count instead: empty for one
    std::int64_t lineCount = 1;
    quint64 version = 0;
    int seed = 0;
  };
  // What every row's version or seed reads besides its cell; a change of any remakes them all.
  struct RowInputs {
    std::int64_t tick = 0;
    bool hydrating = false;
    double line = 0;
    double markdownLine = 0;
    bool operator==(const RowInputs&) const = default;
  };
  RowCell makeRowCell(const NotebookCell& cell, const RowInputs& inputs) const;
  QList<RowCell> m_cells;
  RowInputs m_inputs;
  // The cells whose output changed, and whether the editing set or the line counts did, since the
  // rows were last brought up to date.
  QSet<QString> m_changedOutputs;
  QSet<QString> m_editing;
  bool m_editingChanged = false;
  // Whether the document changed otherwise than by a cell's source since the rows were made, and
  // the cells whose source did (with their places then).
  struct SourceEdit {
    QString cellID;
    qsizetype index = -1;
  };
  bool m_cellsChanged = false;
  QList<SourceEdit> m_sourceEdits;
  // The steps of `updateTable`: which rows to make anew, then what the table is given.
  QSet<QString> takeEditingChanges();
  bool remakeEditedRows(const QList<NotebookCell>& cells, const QList<SourceEdit>& edits, const RowInputs& inputs);
  bool remakeAllRows(const QList<NotebookCell>& cells, const RowInputs& inputs, QStringList& gone);
  bool remakeDifferingRows(const QList<NotebookCell>& cells, const RowInputs& inputs, const QSet<QString>& changedOutputs,
                           const QSet<QString>& editingChanged, bool lineCountsChanged, QStringList& gone);
  void sendRows();
  bool m_lineCountsChanged = false;
  bool m_makingRows = false;
  std::int64_t m_sentScrollToken = -1;
  std::int64_t m_sentNavToken = -1;
  std::optional<QString> m_scrollTarget;
  std::int64_t m_scrollToken = 0;
  std::optional<NotebookNavDirection> m_navDirection;
  std::int64_t m_navToken = 0;
  bool m_navNearEdge = false;
  bool m_navHover = false;
  int m_lastErrorJump = 0;
  QString m_lastAddedCell;
  std::optional<QString> m_focusWhenBuilt;
  bool m_refreshQueued = false;
  // Set by the notices that may change any row's seed or version: every row is made again.
  bool m_fullUpdate = true;
};

}  // namespace Wendrift
