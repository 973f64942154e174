#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "documents/chrome/QueryRunRoad.h"
#include "records/NotebookCellShape.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace Wendrift {

class AnchoredPopupController;
class AppModel;
class AssistantToggle;
class ConnectionPill;
class DocumentStore;
class EditableTitle;
class ElapsedLabel;
class RunStopButton;
class SaveBadge;
class UndoRedoControls;
class WindowState;

// The 48-point strip over every document: run and stop, run-picked, run options, elapsed time,
// the failed pill (or, while an export runs, the export pill), the save badge, undo and redo,
// the connection pill, the assistant toggle, and the title centred over them from 620 points.
// It owns no document state: every redraw reads the model. Main thread only.
class DocumentToolbar : public QWidget {
  Q_OBJECT
 public:
  DocumentToolbar(AppModel& model, const QString& tabID, bool isNotebook, WindowState* window,
                  QWidget* parent = nullptr);
  ~DocumentToolbar() override;

  // The road a query tab's Run and Stop take and whose last run the elapsed text reads: the
  // model's until the query view gives its own (which outlives the toolbar).
  void setRunRoad(QueryRunRoad& road);

  // Recomputes every child from the model (called after each change it observes).
  void refresh();

  // What the last refresh showed, for tests.
  bool titleShown() const;
  bool pillCompact() const;
  bool exportPillShown() const;
  bool runPickedShown() const;
  QString runPickedText() const;
  bool runPickedEnabled() const;
  QString failedPillText() const;  // empty while hidden
  bool runOptionsShown() const;
  // The stop-on-error the run-picked button runs with.
  bool pickedStopOnError() const;

  RunStopButton* runStopButton() const { return m_runStop; }
  ElapsedLabel* elapsedLabel() const { return m_elapsed; }
  EditableTitle* title() const { return m_title; }
  QPushButton* failedPill() const { return m_failedPill; }
  QSize sizeHint() const override { return {800, 48}; }

  // The cells (notebook) or statement numbers (query tab) the run options pick.
  static QStringList pickedCells(const DocumentStore& store, const QString& tabID);
  static QList<std::int64_t> pickedStatements(const DocumentStore& store, const QString& tabID);
  // The stored stop-on-error of the tab's run options, true without any.
  static bool stopOnError(const DocumentStore& store, const QString& tabID);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildRunGroup(QHBoxLayout& row, bool isNotebook);
  void buildStatusPills(QHBoxLayout& row, bool isNotebook);
  void buildTrailingControls(QHBoxLayout& row, AppModel& model, const QString& tabID, WindowState* window);
  void buildTitle();
  void observeModel(AppModel& model);
  void scheduleRefresh();
  void layoutTitle();
  void toggleRunOptions();
  void runPicked();
  qint64 runnableCount() const;
  bool running() const;

  AppModel& m_model;
  std::unique_ptr<ModelQueryRunRoad> m_modelRoad;
  QueryRunRoad* m_road;
  QString m_tabID;
  bool m_isNotebook;
  QList<NotebookCellShape> m_shownCells;
  QPointer<WindowState> m_window;
  bool m_refreshQueued = false;
  QWidget* m_runGroup;
  RunStopButton* m_runStop;
  QPushButton* m_runPicked;
  QPushButton* m_runOptions;
  QWidget* m_exportPill;
  ElapsedLabel* m_elapsed;
  QPushButton* m_failedPill;
  SaveBadge* m_saveBadge;
  UndoRedoControls* m_undoRedo;
  ConnectionPill* m_pill;
  AssistantToggle* m_assistant;
  EditableTitle* m_title;
  AnchoredPopupController* m_popup;
};

}  // namespace Wendrift
