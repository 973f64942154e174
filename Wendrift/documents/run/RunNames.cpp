#include "documents/run/RunNames.h"

#include <algorithm>

#include <WendriftSQL/SQLCompare.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftSQL/SQLStatements.h>

namespace Wendrift {

namespace {

std::u16string_view units(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

}  // namespace

QString resultTableName(std::int64_t ordinal, std::int64_t statement, bool isNotebook) {
  const QString tail = QStringLiteral("query_") + QString::number(statement) + QStringLiteral("_results");
  return isNotebook ? QStringLiteral("cell_") + QString::number(ordinal) + QLatin1Char('_') + tail : tail;
}

QString statementKeyword(const QString& sql) {
  qsizetype start = 0;
  while (start < sql.size()) {
    const char16_t c = sql[start].unicode();
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') break;
    ++start;
  }
  qsizetype end = start;
  while (end < sql.size() && sql[end].isLetter()) ++end;
  return end == start ? QStringLiteral("SQL") : sql.mid(start, end - start).toUpper();
}

QList<AnalysisEngine::ResultMeta> resultMetasInStatementOrder(QList<AnalysisEngine::ResultMeta> metas) {
  std::stable_sort(metas.begin(), metas.end(), [](const AnalysisEngine::ResultMeta& a, const AnalysisEngine::ResultMeta& b) {
    return a.statementIndex < b.statementIndex;
  });
  return metas;
}

QList<StatementResult> statementResultsInOrder(QList<StatementResult> results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const StatementResult& a, const StatementResult& b) { return a.index < b.index; });
  return results;
}

QHash<QString, QList<AnalysisEngine::ResultMeta>> resultMetasByCell(const QList<AnalysisEngine::ResultMeta>& metas) {
  QHash<QString, QList<AnalysisEngine::ResultMeta>> byCell;
  for (const AnalysisEngine::ResultMeta& meta : metas) byCell[meta.cellID].append(meta);
  return byCell;
}

QSet<std::int64_t> statementNumbersWithin(const QSet<std::int64_t>& numbers, std::int64_t count) {
  QSet<std::int64_t> kept;
  for (std::int64_t n : numbers) {
    if (n >= 1 && n <= count) kept.insert(n);
  }
  return kept;
}

QStringList splitStatements(const QString& sql) {
  QStringList out;
  for (const std::u16string& statement : WendriftSQL::SQLStatements::split(units(sql))) {
    out.append(QString(reinterpret_cast<const QChar*>(statement.data()), qsizetype(statement.size())));
  }
  return out;
}

QString formatSQLText(const QString& sql) {
  const std::u16string formatted = WendriftSQL::SQLFormatter::format(units(sql));
  return QString(reinterpret_cast<const QChar*>(formatted.data()), qsizetype(formatted.size()));
}

bool sqlEquivalent(const QString& lhs, const QString& rhs) {
  return WendriftSQL::SQLCompare::isEquivalent(units(lhs), units(rhs));
}

}  // namespace Wendrift
