#include "schema/views/SchemaBrowserRules.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <WendriftKit/TextUtilities.h>
#include <WendriftSQL/SQLCompletionEngine.h>

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "connections/ConnectionsText.h"

namespace Wendrift::SchemaRules {

namespace {

QString quotedName(const QString& name) {
  const std::u16string quoted = WendriftSQL::SQLCompletionEngine::quoteIdentifier(
      std::u16string_view(reinterpret_cast<const char16_t*>(name.utf16()), std::size_t(name.size())));
  return QString::fromStdU16String(quoted);
}

void appendPartitionNames(QString& out, const QList<SchemaPartition>& partitions) {
  for (const SchemaPartition& partition : partitions) {
    out += QLatin1Char(' ');
    out += partition.name;
    appendPartitionNames(out, partition.children);
  }
}

}  // namespace

QString formatByteCount(std::int64_t bytes) {
  if (bytes == 0) return QStringLiteral("Zero KB");
  // Whole units from 100 up, one decimal below, as a file size reads.
  double magnitude = double(bytes < 0 ? -bytes : bytes);
  while (magnitude >= 1000) magnitude /= 1000;
  const int decimals = bytes < 1000 && bytes > -1000 ? 0 : (magnitude >= 100 ? 0 : 1);
  return QLocale().formattedDataSize(bytes, decimals, QLocale::DataSizeSIFormat);
}

QString tableSummaryText(const SchemaTable& table) {
  QString out;
  if (!table.partitionStrategy.isEmpty())
    out = QString::number(table.partitions.size()) + QStringLiteral(" partitions · ");
  else
    out = QString::number(table.columns.size()) + QStringLiteral(" cols · ");
  out += ConnectionsText::formatCompactCount(table.rowCount) + QStringLiteral(" rows · ");
  out += QString::number(table.indexes.size()) + QStringLiteral(" idx");
  const std::int64_t total = table.size.table + table.size.index + table.size.toast;
  if (total >= 1) out += QStringLiteral(" · ") + formatByteCount(total);
  return out;
}

QString formatRelativeTime(const QDateTime& date, const QDateTime& now) {
  const qint64 seconds = date.secsTo(now);
  if (seconds < 60) return QStringLiteral("now");
  struct Step {
    qint64 seconds;
    UDateRelativeUnit unit;
  };
  // The largest unit of which at least one whole one has passed.
  static constexpr Step kSchemaAgeSteps[] = {
      {365 * 86400, UDAT_RELATIVE_YEARS}, {30 * 86400, UDAT_RELATIVE_MONTHS}, {7 * 86400, UDAT_RELATIVE_WEEKS},
      {86400, UDAT_RELATIVE_DAYS},        {3600, UDAT_RELATIVE_HOURS},        {60, UDAT_RELATIVE_MINUTES}};
  Step step = kSchemaAgeSteps[5];
  for (const Step& candidate : kSchemaAgeSteps) {
    if (seconds >= candidate.seconds) {
      step = candidate;
      break;
    }
  }
  const qint64 count = seconds / step.seconds;
  UErrorCode status = U_ZERO_ERROR;
  static thread_local std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
  static thread_local QString formatterLocale;
  const QString localeName = ConnectionsText::icuLocaleName();
  if (!formatter || formatterLocale != localeName) {
    formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale(localeName.toUtf8().constData()),
                                                                  nullptr, UDAT_STYLE_LONG,
                                                                  UDISPCTX_CAPITALIZATION_NONE, status);
    formatterLocale = localeName;
    if (U_FAILURE(status)) formatter.reset();
  }
  if (formatter) {
    icu::UnicodeString out;
    formatter->format(double(count), UDAT_DIRECTION_LAST, step.unit, out, status);
    if (U_SUCCESS(status)) return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
  }
  return QString::number(count) + QStringLiteral(" ago");
}

QString updatedLabelText(const QDateTime& refreshed, const QDateTime& now) {
  return QStringLiteral("Updated ") + formatRelativeTime(refreshed, now);
}

QDateTime nextAgeStep(const QDateTime& refreshed, const QDateTime& now) {
  const qint64 elapsed = refreshed.msecsTo(now);
  if (elapsed < 0) return refreshed.addSecs(60);
  return refreshed.addMSecs((elapsed / 60000 + 1) * 60000);
}

QString queryText(const QString& table, const QStringList& columns) {
  QString head;
  if (columns.isEmpty()) {
    head = QStringLiteral("SELECT *");
  } else {
    head = QStringLiteral("SELECT\n");
    for (qsizetype i = 0; i < columns.size(); ++i) {
      if (i > 0) head += QStringLiteral(",\n");
      head += QStringLiteral("    ") + quotedName(columns[i]);
    }
  }
  // The catalog reads the public schema only, so the table is named there; a dotted name is one
  // identifier, never split.
  return head + QStringLiteral("\nFROM public.") + quotedName(table) + QStringLiteral("\nLIMIT 100;");
}

QStringList columnNames(const SchemaTable& table) {
  QStringList out;
  out.reserve(table.columns.size());
  for (const SchemaColumn& column : table.columns) out.append(column.name);
  return out;
}

QString searchFold(const QString& text) { return WendriftKit::normalizedNFC(WendriftKit::lowercased(text)); }

QString tableSearchText(const SchemaTable& table) {
  QString out = table.name;
  for (const SchemaColumn& column : table.columns) {
    out += QLatin1Char(' ');
    out += column.name;
  }
  for (const SchemaIndex& index : table.indexes) {
    out += QLatin1Char(' ');
    out += index.name;
    out += QLatin1Char(' ');
    out += index.columns;
  }
  appendPartitionNames(out, table.partitions);
  return out;
}

SchemaSearchIndex buildSchemaSearchIndex(const QString& connectionID, const QList<SchemaTable>& tables) {
  SchemaSearchIndex out;
  out.connectionID = connectionID;
  out.searchIndex.reserve(tables.size());
  out.nameFold.reserve(tables.size());
  out.columnFold.reserve(tables.size());
  out.indexFold.reserve(tables.size());
  out.searchTexts.reserve(tables.size());
  out.textStarts.reserve(tables.size() + 1);
  for (const SchemaTable& table : tables) {
    out.searchTexts.append(searchFold(tableSearchText(table)));
    out.textStarts.append(out.joinedTexts.size());
    out.joinedTexts += out.searchTexts.last();
    out.joinedTexts += QChar(kSearchSeparator);
    out.searchIndex.insert(table.name, out.searchTexts.last());
    out.nameFold.insert(table.name, searchFold(table.name));
    QStringList columns;
    columns.reserve(table.columns.size());
    for (const SchemaColumn& column : table.columns) columns.append(searchFold(column.name));
    out.columnFold.insert(table.name, std::move(columns));
    QList<QPair<QString, QString>> indexes;
    indexes.reserve(table.indexes.size());
    for (const SchemaIndex& index : table.indexes) indexes.append({searchFold(index.name), searchFold(index.columns)});
    out.indexFold.insert(table.name, std::move(indexes));
  }
  out.textStarts.append(out.joinedTexts.size());
  out.duplicateNames = out.nameFold.size() < tables.size();
  out.cachedIndexCount = ConnectionsText::indexCount(tables);
  return out;
}

QString filterText(const QString& debouncedFilter) {
  return searchFold(WendriftKit::trimmedSpacesAndTabs(debouncedFilter));
}

qsizetype findText(QStringView text, QStringView needle, qsizetype from) {
  const qsizetype n = needle.size();
  const qsizetype size = text.size();
  if (n == 0 || from < 0 || n > size - from) return -1;
  if (n == 1) return text.indexOf(needle.front(), from);
  const char16_t* hay = text.utf16();
  const char16_t* rest = needle.utf16() + 1;
  const char16_t first = needle.front().unicode();
  const char16_t last = needle.back().unicode();
  // The last place a match may begin.
  const qsizetype end = size - n;
  qsizetype i = from;
  // Eight places at a time: only where the first and the last code unit both fit is the middle
  // compared. A Boyer-Moore pass over the index of 10,000 tables (some 2 million units) was most
  // of a keystroke's matching: a short filter skips only a few units a step.
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi16(short(first));
  const __m128i lasts = _mm_set1_epi16(short(last));
  for (; i + 7 <= end; i += 8) {
    const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + n - 1));
    // Two bits per place.
    unsigned mask = unsigned(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(atFirst, firsts), _mm_cmpeq_epi16(atLast, lasts))));
    while (mask != 0) {
      const int place = __builtin_ctz(mask) / 2;
      if (std::memcmp(hay + i + place + 1, rest, size_t(n - 2) * sizeof(char16_t)) == 0) return i + place;
      mask &= ~(3u << (2 * place));
    }
  }
#endif
  for (; i <= end; ++i)
    if (hay[i] == first && hay[i + n - 1] == last &&
        std::memcmp(hay + i + 1, rest, size_t(n - 2) * sizeof(char16_t)) == 0)
      return i;
  return -1;
}

QList<qsizetype> matchTables(const QList<SchemaTable>& tables, const SchemaSearchIndex& index,
                             const QString& filterText) {
  QList<qsizetype> out;
  if (filterText.isEmpty()) {
    out.reserve(tables.size());
    for (qsizetype i = 0; i < tables.size(); ++i) out.append(i);
    return out;
  }
  if (index.textStarts.size() == tables.size() + 1 && !filterText.contains(QChar(kSearchSeparator))) {
    // One pass over one string: the scan runs through memory in order instead of hopping
    // between ten thousand strings.
    const QList<qsizetype>& starts = index.textStarts;
    qsizetype from = 0;
    for (;;) {
      const qsizetype hit = findText(index.joinedTexts, filterText, from);
      if (hit < 0) break;
      // The text holding the hit: the last that begins at or before it.
      const qsizetype table = qsizetype(std::upper_bound(starts.cbegin(), starts.cend(), hit) - starts.cbegin()) - 1;
      out.append(table);
      from = starts[table + 1];
    }
    return out;
  }
  if (index.searchTexts.size() == tables.size()) {
    for (qsizetype i = 0; i < tables.size(); ++i)
      if (index.searchTexts[i].contains(filterText)) out.append(i);
    return out;
  }
  for (qsizetype i = 0; i < tables.size(); ++i) {
    const auto it = index.searchIndex.constFind(tables[i].name);
    if (it != index.searchIndex.cend() && it->contains(filterText)) out.append(i);
  }
  return out;
}

bool nameMatches(const SchemaTable& table, const SchemaSearchIndex& index, const QString& filterText) {
  const auto it = index.nameFold.constFind(table.name);
  return (it != index.nameFold.cend() ? *it : searchFold(table.name)).contains(filterText);
}

QList<qsizetype> visibleColumns(const SchemaTable& table, const SchemaSearchIndex& index, const QString& filterText) {
  QList<qsizetype> out;
  const bool all = filterText.isEmpty() || nameMatches(table, index, filterText);
  const auto fold = index.columnFold.constFind(table.name);
  const bool inStep = fold != index.columnFold.cend() && fold->size() == table.columns.size();
  for (qsizetype i = 0; i < table.columns.size(); ++i) {
    if (all || (inStep ? (*fold)[i] : searchFold(table.columns[i].name)).contains(filterText)) out.append(i);
  }
  return out;
}

QList<qsizetype> visibleIndexes(const SchemaTable& table, const SchemaSearchIndex& index, const QString& filterText) {
  QList<qsizetype> out;
  const bool all = filterText.isEmpty() || nameMatches(table, index, filterText);
  const auto fold = index.indexFold.constFind(table.name);
  const bool inStep = fold != index.indexFold.cend() && fold->size() == table.indexes.size();
  for (qsizetype i = 0; i < table.indexes.size(); ++i) {
    if (all) {
      out.append(i);
      continue;
    }
    const QString name = inStep ? (*fold)[i].first : searchFold(table.indexes[i].name);
    const QString columns = inStep ? (*fold)[i].second : searchFold(table.indexes[i].columns);
    if (name.contains(filterText) || columns.contains(filterText)) out.append(i);
  }
  return out;
}

bool SchemaOpenState::isExpanded(const QString& table, bool filtering, qsizetype matchCount) const {
  if (filtering && matchCount <= kAutoOpenLimit) return !m_collapsedWhileFiltering.contains(table);
  return m_expanded.contains(table);
}

void SchemaOpenState::toggle(const QString& table, bool filtering, qsizetype matchCount) {
  QSet<QString>& set = filtering && matchCount <= kAutoOpenLimit ? m_collapsedWhileFiltering : m_expanded;
  if (!set.remove(table)) set.insert(table);
}

}  // namespace Wendrift::SchemaRules
