#include "database/SessionDefaults.h"

#include <QStringList>

#include <optional>
#include <utility>

namespace Wendrift {

const QString SessionDefaults::kHeader = QStringLiteral("-- wendrift:session-defaults (auto-generated — edit via the knobs)");
const QString SessionDefaults::kFooter = QStringLiteral("-- end wendrift:session-defaults");

namespace {

QString trimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// The span of the first complete block, from the header's start to the footer's end.
std::optional<std::pair<qsizetype, qsizetype>> locateBlock(const QString& text) {
  const qsizetype start = text.indexOf(SessionDefaults::kHeader);
  if (start < 0) return std::nullopt;
  const qsizetype footer = text.indexOf(SessionDefaults::kFooter, start + SessionDefaults::kHeader.size());
  if (footer < 0) return std::nullopt;
  return std::pair{start, footer + SessionDefaults::kFooter.size()};
}

QString quoted(const QString& value) {
  QString inner = value;
  inner.replace(QLatin1String("'"), QLatin1String("''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString readQuoted(QString text) {
  text = trimBlanks(text);
  if (text.endsWith(QLatin1Char(';'))) text = trimBlanks(text.left(text.size() - 1));
  if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) {
    text = text.mid(1, text.size() - 2);
    text.replace(QLatin1String("''"), QLatin1String("'"));
  }
  return text;
}

QString readPlain(QString text) {
  if (text.endsWith(QLatin1Char(';'))) text.chop(1);
  return trimBlanks(text);
}

}  // namespace

SessionDefaults SessionDefaults::fromSetupSQL(const QString& setupSQL) {
  SessionDefaults values;
  const auto block = locateBlock(setupSQL);
  if (!block) return values;
  const QStringList lines = setupSQL.mid(block->first, block->second - block->first).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& raw : lines) {
    const QString line = trimBlanks(raw);
    if (line.startsWith(QLatin1String("SET statement_timeout = "))) {
      values.statementTimeout = readQuoted(line.mid(24));
    } else if (line.startsWith(QLatin1String("SET role = "))) {
      values.role = readQuoted(line.mid(11));
    } else if (line.startsWith(QLatin1String("SET application_name = "))) {
      values.applicationName = readQuoted(line.mid(23));
    } else if (line.startsWith(QLatin1String("SET search_path = "))) {
      values.searchPath = readPlain(line.mid(18));
    }
  }
  return values;
}

QString SessionDefaults::render(const QString& setupSQL) const {
  QString rest = setupSQL;
  if (const auto block = locateBlock(setupSQL)) rest = setupSQL.left(block->first) + setupSQL.mid(block->second);
  const QString user = rest.trimmed();
  QStringList lines;
  if (const QString v = trimBlanks(statementTimeout); !v.isEmpty()) lines.append(QStringLiteral("SET statement_timeout = ") + quoted(v) + QLatin1Char(';'));
  if (const QString v = trimBlanks(role); !v.isEmpty()) lines.append(QStringLiteral("SET role = ") + quoted(v) + QLatin1Char(';'));
  if (const QString v = trimBlanks(searchPath); !v.isEmpty()) lines.append(QStringLiteral("SET search_path = ") + v + QLatin1Char(';'));
  if (const QString v = trimBlanks(applicationName); !v.isEmpty()) lines.append(QStringLiteral("SET application_name = ") + quoted(v) + QLatin1Char(';'));
  if (lines.isEmpty()) return user;
  QString out = kHeader + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + kFooter;
  if (!user.isEmpty()) out += QStringLiteral("\n\n") + user;
  return out;
}

}  // namespace Wendrift
