#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "documents/run/BoundStatement.h"
#include "records/NotebookCell.h"

namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class DocumentStoreHost;

// What the runs need of the documents they run: the cells as they stand, whether a tab may be
// touched yet, the statement with its parameters bound, and the application's side. The
// document store provides it and owns the runs, so it outlives them. Main thread only; no member
// waits or fails.
class DocumentRunHost {
 public:
  virtual ~DocumentRunHost() = default;

  // The cells of the tab's document in order; empty when the tab has no document.
  virtual const QList<NotebookCell> cells(const QString& tabID) const = 0;
  virtual bool hasDocument(const QString& tabID) const = 0;
  // True while the tab's document is still loading, or damaged: it must be neither edited nor saved.
  virtual bool isPending(const QString& tabID) const = 0;
  virtual bool hasParameters(const QString& tabID) const = 0;
  // The statement with its parameter markers bound to the tab's values (now: the host's clock).
  virtual BoundStatement parameterBindings(const QString& sql, const QString& tabID,
                                           std::optional<QDateTime> now) const = 0;
  // The clock of runs, debounces and stamps.
  virtual WendriftKit::Clock& clock() const = 0;
  // The application's side; none before the store holds the saved state.
  virtual DocumentStoreHost* app() const = 0;
};

}  // namespace Wendrift
