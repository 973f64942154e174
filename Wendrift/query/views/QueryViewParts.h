#pragma once

#include <QList>
#include <QObject>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <cstdint>
#include <optional>

#include "records/CellOutput.h"

class QLabel;
class QListView;

namespace Wendrift {

class AppModel;

// The query tab view's plain rules.
namespace QueryViewRules {
// Among the result statements, the one numbered `selected`, else the last; none without any.
std::optional<qsizetype> displayedStatement(const QList<StatementResult>& results, std::optional<std::int64_t> selected);
// 26 + 8.5 points per decimal digit of max(1, rows).
double rowNumberColumnWidth(std::int64_t rows);
// A change of the execution count keeps the choice once after a gutter run, else drops it.
struct StatementChoice {
  std::optional<std::int64_t> selected;
  bool keep = false;
  bool operator==(const StatementChoice&) const = default;
};
StatementChoice afterExecutionCountChange(StatementChoice choice);
}  // namespace QueryViewRules

// Whether the query tab's text differs from the text its last run executed, worked out off the
// main thread a moment after the last edit (a 1 MB text is never compared at each keystroke).
// The flag may lag the text by that pause. Main thread only.
class QueryEditedFlag : public QObject {
  Q_OBJECT
 public:
  QueryEditedFlag(AppModel& model, const QString& tabID, QObject* parent = nullptr);
  bool value() const { return m_value; }
  // Compares now (off the main thread) and ends once the flag is set.
  WendriftKit::Task<void> recompute();
 Q_SIGNALS:
  void changed(bool edited);

 private:
  void schedule();
  AppModel& m_model;
  QString m_tabID;
  bool m_value = false;
  std::int64_t m_generation = 0;
  std::optional<WendriftKit::ScopedTask> m_wait;
  std::optional<WendriftKit::Task<void>> m_job;
};

// The text of one console entry as copied: "[1.2] SELECT 3 rows 12 ms"; a separator's caption.
QString consoleEntryText(const ConsoleEntry& entry);

// The tab's console (the Messages section), oldest first, kept scrolled to the newest entry: one
// row per entry (position, kind tag, wrapped summary, duration), separators between runs, a
// placeholder while there is none. Rows are selectable and copied as text (Ctrl+C). Laid out in
// batches, so a console of many thousand entries opens at once. While on screen it clears the
// tab's unseen-error mark.
class MessagesConsole : public QWidget {
  Q_OBJECT
 public:
  MessagesConsole(AppModel& model, const QString& tabID, QWidget* parent = nullptr);
  QStringList lines() const;
  QListView* list() const { return m_list; }
  bool showsPlaceholder() const;
  // The selected rows' text, one line each, in list order.
  QString selectedText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  AppModel& m_model;
  QString m_tabID;
  QLabel* m_text;
  QListView* m_list;
  class EntriesModel;
  EntriesModel* m_entries;
};

// In its window, Ctrl+Z and Ctrl+Shift+Z (no other modifier) undo and redo the tab's document and
// the key event is consumed. With `alwaysRoute` false a focused text widget that has typing of
// its own to undo (redo) keeps the key, so text-level undo stays inside a cell. Main thread only.
class NotebookUndoKeyMonitor : public QObject {
  Q_OBJECT
 public:
  NotebookUndoKeyMonitor(QWidget* host, std::function<void()> onUndo, std::function<void()> onRedo,
                         bool alwaysRoute = true);
  // Whether the focused widget `focus` can undo (`redo` false) or redo typing of its own.
  static bool focusCanUndo(const QWidget* focus, bool redo);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_host;
  std::function<void()> m_onUndo;
  std::function<void()> m_onRedo;
  bool m_alwaysRoute;
};

// A section whose own view comes with its subsystem: a transparent area named for it.
QWidget* makeSectionPlace(const QString& name);

}  // namespace Wendrift
