#include "documents/RunNames.h"

#include <WendriftSQL/SQLStatements.h>

namespace Wendrift {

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

QStringList splitStatements(const QString& sql) {
  const std::u16string_view text(reinterpret_cast<const char16_t*>(sql.utf16()), std::size_t(sql.size()));
  QStringList out;
  for (const std::u16string& statement : WendriftSQL::SQLStatements::split(text)) {
    out.append(QString(reinterpret_cast<const QChar*>(statement.data()), qsizetype(statement.size())));
  }
  return out;
}

}  // namespace Wendrift
