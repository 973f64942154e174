#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace Wendrift {

// Which result a grid shows, as its embedding knows it: the tab, the result table (or, without
// one, the cell and the statement number) and the run generation of the cell, which a process
// never hands out twice. Two results with equal identities are the same rows.
struct GridResultIdentity {
  QString tabID;
  QString table;
  QString cellID;
  std::int64_t statement = 0;
  std::uint64_t runGeneration = 0;
  bool operator==(const GridResultIdentity&) const = default;
};
size_t qHash(const GridResultIdentity& key, size_t seed = 0);

// One width per column name from character counts only: the longest of the name and the cells
// (user-perceived characters) × 7.5 + 26, kept within 72 … 360 points. Rows shorter than a
// column are skipped for it. Pure, any thread.
QList<double> naturalColumnWidths(const QStringList& columns, const QList<QStringList>& rows);

// Natural widths of a result, measured on its first 200 rows and cached process-wide under a
// fingerprint of the result (columns, row count, total, duration): results alike in all four
// share widths, which is harmless. The cache is emptied whole once it holds more than 64 entries.
// Thread-safe.
namespace GridWidthCache {
QList<double> widths(const QStringList& columns, const QList<QStringList>& rows, std::optional<std::int64_t> totalRows,
                     double duration);
std::size_t entryCount();
}  // namespace GridWidthCache

// The folded rows (foldRows) of a result, for case-insensitive in-memory search, cached
// process-wide by the result's identity. Without an identity nothing is cached: the rows are
// folded for that one search. Emptied whole once it holds more than 8 entries. Thread-safe.
namespace GridSearchCache {
QList<QStringList> foldedRows(const std::optional<GridResultIdentity>& identity, const QList<QStringList>& rows);
std::size_t entryCount();
}  // namespace GridSearchCache

// A cell's text lower-cased (locale-independent) and then composed (NFC).
QString foldCellText(const QString& text);
QList<QStringList> foldRows(const QList<QStringList>& rows);

// The rows in which `query` (not empty) stands in one of `columns`: by plain substring with
// `caseSensitive`, else on folded texts (`folded`, or folded now when none). A "NULL" cell never
// matches; a column a row does not reach is skipped. Keeps the rows' order. Pure.
QList<QStringList> filterRows(const QList<QStringList>& rows, const QList<QStringList>* folded, const QString& query,
                              const QList<int>& columns, bool caseSensitive);

// The in-memory sort's order of two cell texts (−1, 0, +1), a strict weak ordering: "NULL" after
// everything; texts that read in full as a number (not NaN) before all other texts, by value;
// other texts by the user's locale, case-insensitive, digit runs by value. Pure; any thread.
int compareCellText(const QString& x, const QString& y);
// The number a cell's whole text reads as, if any (NaN counts as text).
std::optional<double> cellNumber(const QString& text);

}  // namespace Wendrift
