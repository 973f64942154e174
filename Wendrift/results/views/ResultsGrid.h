#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "results/ResultsGridState.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class QFrame;
class QHBoxLayout;
class QAbstractButton;
class QVariantAnimation;

namespace Wendrift {

class ResultsGridModel;
class ResultsGridTable;
class SymbolButton;

// One result shown as a paged grid: a title bar with the find bar, a table of the rows of the
// page on screen with a pinned header row and row numbers, and a paging bar. Engine mode (a page
// source) reads pages, sorted and filtered, from the tab's results engine; memory mode pages,
// sorts and searches the materialised rows. Cells are selected as a rectangle with the pointer,
// copied with the standard Copy command or the cell menu, and inspected in a floating panel by a
// double click. Delays (the search's pause, the copy confirmation) sleep on the kit's clock.
//
// Threads: main thread only.
class ResultsGrid : public QWidget {
  Q_OBJECT
 public:
  ResultsGrid(QueryResult result, ResultsGridOptions options, QWidget* parent = nullptr);
  ~ResultsGrid() override;

  // ---- What the embedding changes ----
  // A new (unequal) result resets page, sort, search, selection and inspector; an equal one only
  // takes the new source and identity. `base`: the natural widths, when the embedding has them.
  void setResult(QueryResult result, std::optional<ResultsPageSource> source,
                 std::optional<GridResultIdentity> identity = std::nullopt,
                 std::optional<QList<double>> base = std::nullopt);
  void setTitle(std::optional<QString> title, QString kind);
  void setEdited(bool edited);
  // Off while the result is still being read: its duration is not known yet.
  void setDurationShown(bool shown);
  bool durationShown() const { return m_durationShown; }

  const ResultsGridState& state() const { return *m_state; }

  // ---- What the user does (the controls call these; tests may too) ----
  // The find field's text, as typed: applied 0.25 s after the last change, at once when empty.
  void setSearchText(const QString& text);
  void setSearchColumn(std::optional<int> col);
  void toggleCaseSensitive();
  void clickHeader(int col);
  void goToPage(std::int64_t page);
  void selectCells(GridCell anchor, GridCell focus);
  void inspectCell(GridCell cell);
  void closeInspector();
  // Closes the inspector only while it still shows `cell`.
  void closeInspector(GridCell cell);
  // The items of the cell menu of `cell`.
  QStringList contextMenuTexts(GridCell cell) const;
  // Runs the cell menu's item `index` for `cell`, as a click on it would.
  void triggerContextMenu(GridCell cell, int index);
  // The standard Copy command: copies the selection, no confirmation.
  void copyCommand();
  // Copies the rectangle (re-read through the page source in engine mode, else from the page).
  WendriftKit::Task<void> copySelection(GridRect rect);
  // Copies one cell, then shows the confirmation on it.
  WendriftKit::Task<void> copyCell(int row, int col);
  void flashCopied(int row, int col);
  // Ends the confirmation's fade at once and holds the progress indicator still from then on, so
  // tests and screenshots see where the motion ends.
  void finishAnimations();

  // ---- Parts, for the embedding's layout and for tests ----
  QTableView* tableView() const;
  ResultsGridModel* model() const { return m_model; }
  QPlainTextEdit* inspectorText() const { return m_inspectorText; }
  QWidget* inspectorPanel() const;
  QLineEdit* searchField() const { return m_searchField; }
  WendriftKit::Observable<bool>& pagePickerOpen() { return m_pagePickerOpen; }
  WendriftKit::Observable<bool>& columnPickerOpen() { return m_columnPickerOpen; }
  WendriftKit::Observable<bool>& editedWarningOpen() { return m_editedWarningOpen; }

 Q_SIGNALS:
  // After every change of what the grid shows.
  void changed();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ResultsGridTable;
  void buildTitleBar();
  void addTitleWidgets(QHBoxLayout* row);
  void buildFindBar();
  QWidget* buildSearchField();
  void addSearchOptionButtons(QHBoxLayout* find);
  void buildPagingBar();
  void buildInspector();
  void applyTheme();
  // Brings every part in line with the state, and starts the load the state asks for.
  void refresh();
  void refreshOnce();
  void syncLoad();
  void applyWidths();
  void placeInspector();
  void animateBadge(double to, int durationMs);
  void applySearchNow(const QString& text);
  void onUserResize(int col, int width);
  WendriftKit::Task<std::optional<QList<QStringList>>> fetchRowsForCopy(int start, int count);
  QWidget* makePageList();
  QWidget* makeColumnPicker();
  QWidget* makeEditedWarning();

  std::shared_ptr<ResultsGridState> m_state;
  ResultsGridModel* m_model = nullptr;
  ResultsGridTable* m_table = nullptr;
  QWidget* m_titleBar = nullptr;
  QWidget* m_titleSlot = nullptr;
  QLabel* m_titleLabel = nullptr;
  QLabel* m_kindBadge = nullptr;
  SymbolButton* m_editedButton = nullptr;
  QLabel* m_sizeLabel = nullptr;
  QWidget* m_findBar = nullptr;
  QLineEdit* m_searchField = nullptr;
  SymbolButton* m_clearButton = nullptr;
  QAbstractButton* m_columnButton = nullptr;
  QAbstractButton* m_caseButton = nullptr;
  QLabel* m_durationLabel = nullptr;
  QWidget* m_pagingBar = nullptr;
  QLabel* m_rangeLabel = nullptr;
  QAbstractButton* m_pageButton = nullptr;
  SymbolButton* m_prevButton = nullptr;
  SymbolButton* m_nextButton = nullptr;
  QFrame* m_inspector = nullptr;
  QPlainTextEdit* m_inspectorText = nullptr;
  QLabel* m_inspectorFooter = nullptr;
  std::optional<GridCell> m_inspectorShown;

  // The "Copied" confirmation is drawn on m_badgeCell while it shows or fades (0 gone, 1 shown);
  // the state's copiedCell goes at once when the hiding starts.
  QVariantAnimation* m_badgeAnimation = nullptr;
  std::optional<GridCell> m_badgeCell;
  double m_badgeShown = 0;
  QVariantAnimation* m_spinAnimation = nullptr;
  double m_spinAngle = 0;
  bool m_spinHeld = false;

  WendriftKit::Observable<bool> m_pagePickerOpen{false};
  WendriftKit::Observable<bool> m_columnPickerOpen{false};
  WendriftKit::Observable<bool> m_editedWarningOpen{false};

  std::optional<FetchKey> m_loadKey;
  WendriftKit::ScopedTask m_loadTask;
  WendriftKit::ScopedTask m_searchTask;
  WendriftKit::ScopedTask m_hideCopiedTask;
  std::optional<std::int64_t> m_shownPage;
  bool m_refreshing = false;
  bool m_refreshAgain = false;
  bool m_applyingWidths = false;
  bool m_durationShown = true;
};

}  // namespace Wendrift
