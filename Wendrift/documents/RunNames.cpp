#include "documents/RunNames.h"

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
