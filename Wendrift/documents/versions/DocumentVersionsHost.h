#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "records/DocumentParameter.h"
#include "records/NotebookCell.h"

namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class DocumentStoreHost;

// What the versions and the undo history need of the documents: the cells and parameters as
// they stand and the means to put others in their place, whether a tab may be touched yet, and
// what the runs keep of a cell. The document store provides it and owns the versions, so it
// outlives them. Main thread only; no member waits or fails.
class DocumentVersionsHost {
 public:
  virtual ~DocumentVersionsHost() = default;

  // The cells of the tab's document in order; empty when the tab has no document.
  virtual const QList<NotebookCell> cells(const QString& tabID) const = 0;
  // Puts these cells in the tab's document; nothing for a tab without one. No undo step, no save.
  virtual void replaceCells(const QString& tabID, const QList<NotebookCell>& cells) = 0;
  // True while the tab's document is still loading, or damaged: it must be neither edited nor saved.
  virtual bool isPending(const QString& tabID) const = 0;
  // True while only the tab's cell sources are still to come.
  virtual bool isContentPending(const QString& tabID) const = 0;
  virtual QList<DocumentParameter> parameters(const QString& tabID) const = 0;
  // Puts these definitions in the tab's place (an empty list leaves it none). No undo step, no save.
  virtual void replaceParameters(const QString& tabID, const QList<DocumentParameter>& parameters) = 0;
  // Every parameter of the tab falls back to its default: its live values go, in memory and in the
  // tab's results engine.
  virtual void resetLiveValues(const QString& tabID) = 0;
  // The cell's text was put back from a version; its line count follows.
  virtual void cellSourceRestored(const QString& cellID, const QString& source) = 0;
  // Whether the cell's finished output came from this text (as SQL: comments and spacing aside).
  virtual bool hasResultOf(const QString& cellID, const QString& source) const = 0;
  // Drops what the runs keep of cells a restore removed, their stored results included.
  virtual void dropCellResults(const QString& tabID, const QStringList& cellIDs) = 0;
  // The clock of the history window and of the dirty recheck's debounce.
  virtual WendriftKit::Clock& clock() const = 0;
  // The application's side; none before the store holds the saved state.
  virtual DocumentStoreHost* app() const = 0;
};

}  // namespace Wendrift
