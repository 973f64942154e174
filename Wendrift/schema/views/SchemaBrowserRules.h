#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "records/SchemaTable.h"

// What the schema browser computes, as plain functions: the texts of counts, sizes and times,
// the search index and the filter over it, which columns and indexes a card shows, which cards
// are open, and the SELECT text of a table. No widgets; main thread unless a function says
// otherwise.
namespace Wendrift::SchemaRules {

// --- Texts --------------------------------------------------------------------------------------

// A byte count in the locale's decimal units ("5.2 MB"); 0 is "Zero KB".
QString formatByteCount(std::int64_t bytes);
// "12 cols · ~48K rows · 3 idx · 5.2 MB" (a partitioned table counts its partitions instead of
// its columns; no size part when the three sizes add up to 0).
QString tableSummaryText(const SchemaTable& table);
// "now" when `date` is less than 60 s before `now` (a future date too), else the long numeric
// phrase of the largest whole unit in the current locale ("5 minutes ago").
QString formatRelativeTime(const QDateTime& date, const QDateTime& now);
// "Updated " and formatRelativeTime.
QString updatedLabelText(const QDateTime& refreshed, const QDateTime& now);
// The next moment the age label's text may change: the refresh time plus the first whole
// multiple of 60 s after `now`.
QDateTime nextAgeStep(const QDateTime& refreshed, const QDateTime& now);

// --- SELECT text --------------------------------------------------------------------------------

// "SELECT\n    a,\n    b\nFROM public.t\nLIMIT 100;" ("SELECT *" without columns). Every name
// goes through the one identifier quoting, so a name with capitals, blanks, quotes, a dot or a
// semicolon stays one name, and the table is read from `public` whatever the session's
// search_path says.
QString queryText(const QString& table, const QStringList& columns);
QStringList columnNames(const SchemaTable& table);

// --- Search -------------------------------------------------------------------------------------

// NFC of the full, locale-independent lower-casing: both sides of every containment test. A text
// that is its own fold comes back shared, not copied.
QString searchFold(const QString& text);
// The table's name, then " " + each column name, then " " + each index's name and column text,
// then " " + every partition name depth first; not yet folded.
QString tableSearchText(const SchemaTable& table);

// The prepared search texts of one connection's snapshot, keyed by table name.
struct SchemaSearchIndex {
  QString connectionID;
  // The folded search texts by position in the snapshot, so a keystroke costs no hashing.
  QStringList searchTexts;
  // The same texts end to end, each closed by kSearchSeparator, and where each begins (one more
  // entry: the end): a filter is one pass over one string, and a text holding a match is
  // left at the match.
  QString joinedTexts;
  QList<qsizetype> textStarts;
  // Whether a name stands twice in the snapshot (the catalog never gives one twice).
  bool duplicateNames = false;
  QHash<QString, QString> searchIndex;
  QHash<QString, QString> nameFold;
  QHash<QString, QStringList> columnFold;
  QHash<QString, QList<QPair<QString, QString>>> indexFold;
  std::int64_t cachedIndexCount = 0;
};
// Closes each text in `joinedTexts`; no typed filter holds it.
inline constexpr char16_t kSearchSeparator = u'\0';
// A pure function of its arguments: safe on any thread for a list nobody writes meanwhile.
SchemaSearchIndex buildSchemaSearchIndex(const QString& connectionID, const QList<SchemaTable>& tables);

// Where `needle` (not empty) first stands in `text` at or after `from`, -1 when nowhere: code
// unit for code unit, as QStringView::indexOf with Qt::CaseSensitive. Any thread.
qsizetype findText(QStringView text, QStringView needle, qsizetype from = 0);
// The filter text of a typed filter: spaces and tabs trimmed, folded. Empty: not filtering.
QString filterText(const QString& debouncedFilter);
// Positions (in snapshot order) of the tables shown: all without a filter text, else those whose
// search text contains it (a table without an entry matches nothing).
QList<qsizetype> matchTables(const QList<SchemaTable>& tables, const SchemaSearchIndex& index,
                             const QString& filterText);
bool nameMatches(const SchemaTable& table, const SchemaSearchIndex& index, const QString& filterText);
// Positions of the columns and indexes a card shows: all without a filter or when the table's
// own name matches; else those whose folded name (or, for an index, column text) contains the
// filter text, read from the index when it is in step with the table, folded on the spot else.
QList<qsizetype> visibleColumns(const SchemaTable& table, const SchemaSearchIndex& index, const QString& filterText);
QList<qsizetype> visibleIndexes(const SchemaTable& table, const SchemaSearchIndex& index, const QString& filterText);

// --- Open cards ---------------------------------------------------------------------------------

// Up to this many matches, every matching card opens by itself while filtering.
inline constexpr qsizetype kAutoOpenLimit = 8;

// Which cards are open: the ones the user opened, or while a filter leaves few matches, all but
// the ones the user closed during this filtering.
class SchemaOpenState {
 public:
  bool isExpanded(const QString& table, bool filtering, qsizetype matchCount) const;
  void toggle(const QString& table, bool filtering, qsizetype matchCount);
  // Filtering turned off: the cards closed while filtering are forgotten.
  void filteringEnded() { m_collapsedWhileFiltering.clear(); }
  const QSet<QString>& expanded() const { return m_expanded; }

 private:
  QSet<QString> m_expanded;
  QSet<QString> m_collapsedWhileFiltering;
};

}  // namespace Wendrift::SchemaRules
