#include "results/ResultSQL.h"

#include <QLocale>
#include <QRegularExpression>

namespace Wendrift::ResultSQL {

namespace {

bool isBlank(QChar c) { return c.isSpace(); }

QString trimBlanks(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isBlank(text[start])) ++start;
  while (end > start && isBlank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

QString asciiFolded(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
  }
  return out;
}

}  // namespace

QString ident(const QString& name) {
  QString out = name;
  out.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

QString lit(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString num(std::int64_t n) { return QString::number(qlonglong(n)); }

QString trimmedStatement(const QString& sql) {
  QString text = trimBlanks(sql);
  while (text.endsWith(QLatin1Char(';'))) {
    text.chop(1);
    text = trimBlanks(text);
  }
  return text;
}

QStringList sqlLiteralList(const QStringList& texts) {
  QStringList out;
  out.reserve(texts.size());
  for (const QString& t : texts) out.append(lit(t));
  return out;
}

QStringList sqlLiteralList(const QSet<QString>& texts) {
  QStringList out;
  out.reserve(texts.size());
  for (const QString& t : texts) out.append(lit(t));
  return out;
}

std::int64_t limitMebibytes(std::int64_t bytes) {
  constexpr std::int64_t kMiB = 1048576;
  return bytes < kMiB ? 1 : bytes / kMiB;
}

QString memoryLimitStatement(const QString& setting, std::int64_t bytes) {
  return QStringLiteral("SET ") + setting + QStringLiteral(" = '") + num(limitMebibytes(bytes)) +
         QStringLiteral("MiB';");
}

namespace {

QString filterClause(const std::optional<ColumnFilter>& filter, const QStringList& columns, bool alwaysEscape) {
  if (!filter || filter->query.isEmpty()) return {};
  QString escaped = filter->query;
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
  escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
  QString pattern;
  switch (filter->mode) {
    case MatchMode::contains: pattern = QLatin1Char('%') + escaped + QLatin1Char('%'); break;
    case MatchMode::prefix: pattern = escaped + QLatin1Char('%'); break;
    case MatchMode::suffix: pattern = QLatin1Char('%') + escaped; break;
  }
  const QString literal = lit(pattern);
  const bool escape = alwaysEscape || escaped.size() != filter->query.size();
  const QString op = filter->caseSensitive ? QStringLiteral("LIKE") : QStringLiteral("ILIKE");
  QStringList searched;
  if (filter->column) {
    if (columns.contains(*filter->column)) searched.append(*filter->column);
  } else {
    searched = columns;
  }
  if (searched.isEmpty()) return {};
  QStringList terms;
  for (const QString& column : searched) {
    terms.append(QStringLiteral("CAST(") + ident(column) + QStringLiteral(" AS VARCHAR) ") + op + QLatin1Char(' ') +
                 literal + (escape ? QStringLiteral(" ESCAPE '\\'") : QString()));
  }
  return QStringLiteral(" WHERE (") + terms.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

}  // namespace

QString searchFilterClause(const std::optional<ColumnFilter>& filter, const QStringList& columns) {
  return filterClause(filter, columns, true);
}

QString plainSearchFilterClause(const std::optional<ColumnFilter>& filter, const QStringList& columns) {
  return filterClause(filter, columns, false);
}

std::optional<QString> excelLimitNotice(std::int64_t rows, std::int64_t columns) {
  const QLocale locale;
  if (rows + 1 > 1048576) return locale.toString(qlonglong(rows)) + QStringLiteral(" rows");
  if (columns > 16384) return locale.toString(qlonglong(columns)) + QStringLiteral(" columns");
  return std::nullopt;
}

QStringList uniqueColumnNames(const QStringList& names) {
  const QString rowid = QStringLiteral("rowid");
  QSet<QString> taken{rowid};
  for (const QString& name : names) taken.insert(asciiFolded(name));
  QSet<QString> used;
  QStringList out;
  out.reserve(names.size());
  for (const QString& name : names) {
    const QString folded = asciiFolded(name);
    QString chosen = name;
    if (used.contains(folded) || folded == rowid) {
      for (std::int64_t k = 1;; ++k) {
        const QString candidate = name + QLatin1Char('_') + num(k);
        if (!taken.contains(asciiFolded(candidate))) {
          chosen = candidate;
          break;
        }
      }
    }
    const QString chosenFolded = asciiFolded(chosen);
    taken.insert(chosenFolded);
    used.insert(chosenFolded);
    out.append(chosen);
  }
  return out;
}

bool isStagingTableName(const QString& name) {
  static const QRegularExpression run(QStringLiteral("^(cell_|query_).*_results__s[0-9]+$"));
  static const QRegularExpression ai(QStringLiteral("^ai_result_[0-9a-f]{32}__s$"));
  return run.match(name).hasMatch() || ai.match(name).hasMatch();
}

bool isRunResultName(const QString& name) {
  return (name.startsWith(QLatin1String("cell_")) || name.startsWith(QLatin1String("query_"))) &&
         name.endsWith(QLatin1String("_results"));
}

}  // namespace Wendrift::ResultSQL
