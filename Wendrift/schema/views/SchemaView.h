#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <WendriftKit/Task.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "records/SchemaTable.h"
#include "schema/views/SchemaBrowserRules.h"

class QStackedWidget;

namespace Wendrift {

class AppModel;
class SchemaBrowserHeader;
class SchemaCardFrames;
class SchemaErrorState;
class SchemaNoMatchState;
class SchemaSearchField;
class VirtualRowHost;
struct SessionTab;

// The schema browser of one tab's connection: as a full page (header, "Query" opens a query
// tab) or embedded in a document's bottom panel (no header, cards copy their SELECT text). Below
// the header stands the table list with its pinned filter field, or one of the states: no
// connection, loading, or the load's error. A cached snapshot wins over an error; a running load
// hides an old error.
//
// The search index is built on the kit's pool from the snapshot when the view is shown, when the
// tab's connection changes, when its refresh time changes and when its entry of the cache
// changes; an index for an older snapshot is dropped, and the shown matches stay until the new
// one arrives. A browser that lists nothing yet lists an unfiltered snapshot at once, as that
// list takes no index; a filter typed before the snapshot's index arrives matches nothing until
// it does. Typing reaches the matches 0.15 s after the last keystroke (kit clock). Cards are
// rows of a VirtualRowHost: only the ones near the viewport have widgets.
//
// Main thread only; it reads the model and the schema store and changes them only through their
// operations.
class SchemaView : public QWidget {
  Q_OBJECT
 public:
  enum class State { noConnection, list, error, loading };

  SchemaView(AppModel& model, const QString& tabID, bool embedded, QWidget* parent = nullptr);
  ~SchemaView() override;

  bool embedded() const { return m_embedded; }
  const QString& tabID() const { return m_tabID; }

  // The filter as typed, and as the list last took it.
  const QString& filter() const { return m_filter; }
  void setFilter(const QString& filter);
  bool isFiltering() const;
  void clearFilter() { setFilter(QString()); }

  // The state shown now (read from the store at once).
  State state() const;
  // The snapshot the list shows, the names of the matched tables in order, and its index.
  const QList<SchemaTable>& tables() const { return m_tables; }
  QStringList matchedNames() const;
  qsizetype matchCount() const { return m_matched.size(); }
  const SchemaRules::SchemaSearchIndex& searchIndex() const { return m_index; }
  // Whether the index of the snapshot last seen in the store has arrived.
  bool indexReady() const { return m_indexReady; }
  // How often the matches were computed (tests count recomputes).
  int recomputeCount() const { return m_recomputeCount; }

  bool isExpanded(const QString& table) const;
  void toggle(const QString& table);
  QList<qsizetype> visibleColumns(const SchemaTable& table) const;
  QList<qsizetype> visibleIndexes(const SchemaTable& table) const;
  const QSet<QString>& openPartitions() const { return m_openPartitions; }
  void togglePartition(const QString& key, const QString& table);

  // A forced load of the tab connection's schema; nothing without a connection.
  void reload();
  // The connections page of the active profile, focused when it is open already.
  void openConnections();
  // A new active query tab titled with the table's name, holding its SELECT text.
  void openQuery(const SchemaTable& table);

  // The card summary of the table at `position` of the shown snapshot: formatted once per
  // snapshot (the counts go through the locale's number formatter, which a filter change that
  // brings the same cards back would pay again for each).
  QString summaryText(qsizetype position, const SchemaTable& table);

  // The closed cards' frames, shared by every browser of the process: a page opened again, or
  // in another tab, finds its frames painted.
  static SchemaCardFrames& cardFrames();

  // The row of the first matched table named `name`, -1 when none is shown.
  int rowOfTable(const QString& name) const;

  SchemaBrowserHeader* header() const { return m_header; }
  SchemaSearchField* searchField() const { return m_search; }
  VirtualRowHost* rowHost() const { return m_rows; }
  // Null until the state first shows.
  SchemaErrorState* errorState() const { return m_error; }
  SchemaNoMatchState* noMatchState() const { return m_noMatch; }
  // Reads the store again now (otherwise once per event-loop turn after a notice).
  void refreshNow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void appeared();
  void scheduleSources();
  void checkSources();
  void rebuildSearchIndex();
  WendriftKit::Task<void> buildIndex(QString connectionID, QList<SchemaTable> tables, std::uint64_t generation);
  // The index the matches read: `m_index` when it was built from `m_tables`, else an empty one.
  const SchemaRules::SchemaSearchIndex& shownIndex() const;
  void startDebounce();
  void applyDebouncedFilter();
  void recomputeMatches();
  void rebuildRows();
  // The table at the viewport's top and how far into its row the viewport begins.
  struct TopTable {
    QString name;
    qint64 shift = 0;
  };
  std::optional<TopTable> topTable() const;
  // Scrolls so that `top` stands where it stood, when it is shown.
  void keepOnTop(const TopTable& top);
  int cardSeed(const SchemaTable& table) const;
  void showState();

  AppModel& m_model;
  QString m_tabID;
  bool m_embedded;

  QString m_filter;
  QString m_debouncedFilter;
  // `m_debouncedFilter` trimmed and folded, as every match reads it.
  QString m_filterText;
  // The snapshot the shown index and matches belong to.
  QList<SchemaTable> m_tables;
  SchemaRules::SchemaSearchIndex m_index;
  QList<qsizetype> m_matched;
  // Card summaries by place in `m_tables`, made as cards first show them.
  QHash<qsizetype, QString> m_summaries;
  bool m_indexReady = false;
  // Whether `m_index` was built from `m_tables` (a snapshot is listed before its index arrives).
  bool m_indexOfTables = true;
  SchemaRules::SchemaOpenState m_openState;
  QSet<QString> m_openPartitions;
  quint64 m_listVersion = 0;
  int m_recomputeCount = 0;

  // What the last rebuild was started for.
  std::optional<QString> m_connectionID;
  QList<SchemaTable> m_indexedEntry;
  std::optional<QDateTime> m_indexedRefresh;
  std::uint64_t m_indexGeneration = 0;
  std::optional<WendriftKit::ScopedTask> m_indexTask;
  std::optional<WendriftKit::ScopedTask> m_debounce;
  bool m_sourcesQueued = false;
  bool m_rowsQueued = false;
  int m_rowsWidth = -1;

  SchemaBrowserHeader* m_header = nullptr;
  QStackedWidget* m_content = nullptr;
  // A stand-in until the state first shows.
  QWidget* m_noConnection = nullptr;
  bool m_noConnectionBuilt = false;
  QWidget* m_list = nullptr;
  QWidget* m_loading = nullptr;
  SchemaErrorState* m_error = nullptr;
  QStackedWidget* m_listBody = nullptr;
  SchemaSearchField* m_search = nullptr;
  VirtualRowHost* m_rows = nullptr;
  SchemaNoMatchState* m_noMatch = nullptr;
};

}  // namespace Wendrift
