#pragma once

#include <QList>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <optional>

#include "results/MemoryRecords.h"

class QVBoxLayout;

namespace Wendrift {

class AppModel;

// The results files on disk, largest first: the owning document, its size, whether it survives
// a relaunch, and Delete (off while the document has a run in flight); and the damaged copies set
// aside, with their size and a Delete of their own. The folder is listed off
// the main thread; the view redraws when the list comes back. Main thread only.
class StorageView : public QWidget {
  Q_OBJECT
 public:
  StorageView(AppModel& model, bool showsIntro, QWidget* parent = nullptr);

  // Lists the folder again; the returned task ends once the rows are shown.
  WendriftKit::Task<void> reload();
  const QList<PersistedDatabase>& rows() const { return m_rows; }
  // A row's key: the tab id of a results file's row, the file name of a set-aside copy's.
  static QString rowKey(const PersistedDatabase& row);
  // What a row shows, for tests: its size text, and whether Delete is enabled with its help.
  QString sizeText(const QString& key) const;
  bool deleteEnabled(const QString& key) const;
  QString deleteHelp(const QString& key) const;
  QString emptyText() const;
  // Delete's click: removes the file (or the set-aside copy), then lists again.
  WendriftKit::Task<void> deleteRow(QString key);

 private:
  void rebuild();
  bool runInFlight(const QString& tabID) const;
  AppModel& m_model;
  bool m_showsIntro;
  QList<PersistedDatabase> m_rows;
  QVBoxLayout* m_column;
  std::optional<WendriftKit::ScopedTask> m_listing;
  std::int64_t m_generation = 0;
};

}  // namespace Wendrift
