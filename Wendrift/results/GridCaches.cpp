#include "results/GridCaches.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

namespace {

constexpr double kMinNaturalWidth = 72;
constexpr double kMaxNaturalWidth = 360;
// A cell this long is as wide as a column may naturally get.
constexpr qsizetype kWidestCount = qsizetype((kMaxNaturalWidth - 26) / 7.5) + 1;
constexpr qsizetype kMeasuredRows = 200;
constexpr std::size_t kWidthEntries = 64;
constexpr std::size_t kSearchEntries = 8;

struct WidthKey {
  QStringList columns;
  qsizetype rowCount = 0;
  std::optional<std::int64_t> totalRows;
  double duration = 0;
  bool operator==(const WidthKey&) const = default;
};

size_t qHash(const WidthKey& key, size_t seed = 0) {
  seed = qHashMulti(seed, key.columns, key.rowCount, key.totalRows.has_value(), key.totalRows.value_or(0));
  return qHashMulti(seed, key.duration);
}

std::mutex& widthMutex() {
  static std::mutex mutex;
  return mutex;
}
QHash<WidthKey, QList<double>>& widthEntries() {
  static QHash<WidthKey, QList<double>> entries;
  return entries;
}
std::mutex& searchMutex() {
  static std::mutex mutex;
  return mutex;
}
QHash<GridResultIdentity, QList<QStringList>>& searchEntries() {
  static QHash<GridResultIdentity, QList<QStringList>> entries;
  return entries;
}

bool isNull(const QString& text) { return text == QLatin1String("NULL"); }

}  // namespace

size_t qHash(const GridResultIdentity& key, size_t seed) {
  return qHashMulti(seed, key.tabID, key.table, key.cellID, key.statement, key.runGeneration);
}

QList<double> naturalColumnWidths(const QStringList& columns, const QList<QStringList>& rows) {
  QList<double> widths;
  widths.reserve(columns.size());
  for (qsizetype i = 0; i < columns.size(); ++i) {
    qsizetype n = WendriftKit::graphemeCount(columns[i]);
    for (const QStringList& row : rows) {
      if (n >= kWidestCount) break;
      if (row.size() <= i) continue;
      const QString& cell = row[i];
      // A text never has more characters than UTF-16 units.
      if (cell.size() <= n) continue;
      n = std::max(n, WendriftKit::graphemeCount(cell));
    }
    widths.append(std::clamp(double(n) * 7.5 + 26, kMinNaturalWidth, kMaxNaturalWidth));
  }
  return widths;
}

QList<double> GridWidthCache::widths(const QStringList& columns, const QList<QStringList>& rows,
                                     std::optional<std::int64_t> totalRows, double duration) {
  WidthKey key{columns, rows.size(), totalRows, duration};
  std::lock_guard lock(widthMutex());
  auto& entries = widthEntries();
  if (auto it = entries.constFind(key); it != entries.constEnd()) return *it;
  const QList<double> measured =
      naturalColumnWidths(columns, rows.size() > kMeasuredRows ? rows.first(kMeasuredRows) : rows);
  if (std::size_t(entries.size()) > kWidthEntries) entries.clear();
  entries.insert(std::move(key), measured);
  return measured;
}

std::size_t GridWidthCache::entryCount() {
  std::lock_guard lock(widthMutex());
  return std::size_t(widthEntries().size());
}

QList<QStringList> GridSearchCache::foldedRows(const std::optional<GridResultIdentity>& identity,
                                               const QList<QStringList>& rows) {
  if (!identity) return foldRows(rows);
  std::lock_guard lock(searchMutex());
  auto& entries = searchEntries();
  if (auto it = entries.constFind(*identity); it != entries.constEnd()) return *it;
  QList<QStringList> folded = foldRows(rows);
  if (std::size_t(entries.size()) > kSearchEntries) entries.clear();
  entries.insert(*identity, folded);
  return folded;
}

std::size_t GridSearchCache::entryCount() {
  std::lock_guard lock(searchMutex());
  return std::size_t(searchEntries().size());
}

QString foldCellText(const QString& text) { return WendriftKit::normalizedNFC(WendriftKit::lowercased(text)); }

QList<QStringList> foldRows(const QList<QStringList>& rows) {
  QList<QStringList> folded;
  folded.reserve(rows.size());
  for (const QStringList& row : rows) {
    QStringList cells;
    cells.reserve(row.size());
    for (const QString& cell : row) cells.append(foldCellText(cell));
    folded.append(std::move(cells));
  }
  return folded;
}

QList<QStringList> filterRows(const QList<QStringList>& rows, const QList<QStringList>* folded, const QString& query,
                              const QList<int>& columns, bool caseSensitive) {
  QList<QStringList> matched;
  std::optional<QList<QStringList>> foldedHere;
  if (!caseSensitive && !folded) folded = &foldedHere.emplace(foldRows(rows));
  // Folded texts are compared unit by unit: in a valid text a UTF-16 substring match is a
  // UTF-8 byte-run match and the other way round.
  const QString needle = caseSensitive ? query : foldCellText(query);
  for (qsizetype r = 0; r < rows.size(); ++r) {
    const QStringList& row = rows[r];
    for (int c : columns) {
      if (c < 0 || c >= row.size() || isNull(row[c])) continue;
      bool hit = false;
      if (caseSensitive) {
        hit = row[c].contains(needle, Qt::CaseSensitive);
      } else {
        const QStringList* foldedRow = r < folded->size() ? &(*folded)[r] : nullptr;
        const QString& text = foldedRow && c < foldedRow->size() ? (*foldedRow)[c] : row[c];
        hit = text.contains(needle, Qt::CaseSensitive);
      }
      if (hit) {
        matched.append(row);
        break;
      }
    }
  }
  return matched;
}

std::optional<double> cellNumber(const QString& text) {
  if (text.isEmpty() || text.size() > 64) return std::nullopt;
  const QByteArray bytes = text.toLatin1();
  if (bytes.size() != text.size()) return std::nullopt;
  const char* first = bytes.constData();
  const char* last = first + bytes.size();
  double value = 0;
  auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || end != last) {
    // Hexadecimal floating point ("0x1p3"), with an optional sign.
    const char* digits = first;
    const bool negative = *digits == '-';
    if (*digits == '+' || *digits == '-') ++digits;
    if (last - digits < 3 || digits[0] != '0' || (digits[1] != 'x' && digits[1] != 'X')) return std::nullopt;
    auto [hexEnd, hexError] = std::from_chars(digits + 2, last, value, std::chars_format::hex);
    if (hexError != std::errc() || hexEnd != last || digits[2] == '-' || digits[2] == '+') return std::nullopt;
    if (negative) value = -value;
  }
  if (std::isnan(value)) return std::nullopt;
  return value;
}

int compareCellText(const QString& x, const QString& y) {
  const bool xNull = isNull(x);
  const bool yNull = isNull(y);
  if (xNull || yNull) return xNull == yNull ? 0 : (xNull ? 1 : -1);
  const std::optional<double> xn = cellNumber(x);
  const std::optional<double> yn = cellNumber(y);
  if (xn && yn) return *xn < *yn ? -1 : (*yn < *xn ? 1 : 0);
  if (xn || yn) return xn ? -1 : 1;
  // One collator per thread, made again when the default locale changes. It is never
  // destroyed: a thread-local destructor would run after the collation library has let go of
  // its data at exit.
  thread_local QCollator* collator = nullptr;
  thread_local QString* collatorLocale = nullptr;
  const QLocale locale;
  if (!collator || *collatorLocale != locale.name()) {
    delete collator;
    collator = new QCollator(locale);
    collator->setNumericMode(true);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    if (!collatorLocale) collatorLocale = new QString;
    *collatorLocale = locale.name();
  }
  const int order = collator->compare(x, y);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace Wendrift
