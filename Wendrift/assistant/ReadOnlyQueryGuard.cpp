#include "assistant/ReadOnlyQueryGuard.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <string_view>

#include <WendriftSQL/SQLMasking.h>
#include <WendriftSQL/SQLRelations.h>
#include <WendriftSQL/SQLStatements.h>

namespace Wendrift {

namespace {

std::u16string_view view(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())};
}

QString fromU16(const std::u16string& text) { return QString::fromStdU16String(text); }

QRegularExpression pattern(const QString& source, bool ignoreCase = false) {
  QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
  if (ignoreCase) options |= QRegularExpression::CaseInsensitiveOption;
  return QRegularExpression(source, options);
}

bool contains(const QString& text, const QRegularExpression& expression) { return expression.match(text).hasMatch(); }

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Functions whose effect READ ONLY does not hold back: they signal or end other backends, reload
// or rotate server state, manage replication, read the server's files, move large objects
// between the server's disk and the database, or reach other servers. Also the functions that
// run a SQL text given as a string, which masking makes invisible to every check here.
constexpr std::array<std::u16string_view, 14> kForbiddenNames{
    u"pg_cancel_backend",   u"pg_terminate_backend", u"pg_reload_conf",      u"pg_rotate_logfile",
    u"pg_promote",          u"pg_switch_wal",        u"pg_read_file",        u"pg_read_binary_file",
    u"pg_stat_file",        u"lo_import",            u"lo_export",           u"query_to_xml",
    u"query_to_xmlschema",  u"query_to_xml_and_xmlschema"};
constexpr std::array<std::u16string_view, 7> kForbiddenPrefixes{
    u"pg_stat_reset", u"pg_ls_", u"dblink", u"pg_replication_origin_", u"pg_logical_slot_",
    u"pg_logical_emit_message", u"pg_replication_slot_"};
// pg_create_physical_replication_slot, pg_drop_replication_slot, pg_copy_logical_replication_slot …
constexpr std::u16string_view kReplicationSlotInfix = u"_replication_slot";

bool isForbidden(const QString& lowerWord) {
  const std::u16string_view word = view(lowerWord);
  if (std::find(kForbiddenNames.begin(), kForbiddenNames.end(), word) != kForbiddenNames.end()) return true;
  for (const auto prefix : kForbiddenPrefixes)
    if (word.substr(0, prefix.size()) == prefix) return true;
  return word.substr(0, 3) == u"pg_" && word.find(kReplicationSlotInfix) != std::u16string_view::npos;
}

QString deniedTableText(const QString& name, bool defaultDenied) {
  return QStringLiteral("Access to table \"") + name +
         (defaultDenied ? QStringLiteral("\" is turned off for this connection (default access is denied).")
                        : QStringLiteral("\" is turned off for this connection."));
}

QString lastComponent(const QString& name) {
  if (!name.contains(u'.')) return name;
  const QStringList parts = name.split(u'.', Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

ToolPermission levelOf(const QString& name, ToolPermission fallback, const QMap<QString, TableAccessRule>& rules) {
  const auto rule = rules.constFind(name);
  return rule != rules.cend() && rule->level ? *rule->level : fallback;
}

}  // namespace

const QStringList& ReadOnlyQueryGuard::allowedKeywords() {
  static const QStringList keywords{"SELECT", "WITH", "EXPLAIN", "SHOW", "TABLE", "VALUES"};
  return keywords;
}

QString ReadOnlyQueryGuard::firstKeyword(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r' ||
                             text[i] == u'('))
    ++i;
  qsizetype end = i;
  while (end < text.size() && text[end].isLetter()) ++end;
  if (end == i) return QStringLiteral("SQL");
  return text.mid(i, end - i).toUpper();
}

QStringList ReadOnlyQueryGuard::words(const QString& text) {
  QStringList out;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool inWord = i < text.size() && isWordCharacter(text[i]);
    if (inWord && start < 0) start = i;
    if (!inWord && start >= 0) {
      out.append(text.mid(start, i - start));
      start = -1;
    }
  }
  return out;
}

QString ReadOnlyQueryGuard::decodeUnicodeEscapes(const QString& text) {
  if (!text.contains(u'\\')) return text;
  QString current = text;
  for (const QString& source : {QStringLiteral("\\\\\\+([0-9A-Fa-f]{6})"), QStringLiteral("\\\\([0-9A-Fa-f]{4})")}) {
    const QRegularExpression expression(source);
    if (!expression.isValid()) continue;
    QString out;
    qsizetype copied = 0;
    for (auto it = expression.globalMatch(current); it.hasNext();) {
      const auto match = it.next();
      out += current.mid(copied, match.capturedStart() - copied);
      const uint code = match.captured(1).toUInt(nullptr, 16);
      const bool scalar = code < 0x110000 && (code < 0xD800 || code > 0xDFFF);
      out += scalar ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1) : match.captured(0);
      copied = match.capturedEnd();
    }
    out += current.mid(copied);
    current = out;
  }
  return current;
}

QSet<QString> ReadOnlyQueryGuard::referencedKnownTables(const QString& maskedText, const QStringList& knownTables) {
  const QString decoded = decodeUnicodeEscapes(maskedText);
  const QStringList allWords = words(maskedText.toLower() + u' ' + decoded);
  const QSet<QString> wordSet(allWords.cbegin(), allWords.cend());
  QSet<QString> referenced;
  for (const QString& name : knownTables) {
    if (name.isEmpty()) continue;
    const QString last = lastComponent(name);
    if (last.isEmpty()) continue;
    if (std::all_of(last.cbegin(), last.cend(), isWordCharacter)) {
      if (wordSet.contains(last.toLower())) referenced.insert(name);
      continue;
    }
    QStringList candidates{name};
    if (name.contains(u'.')) candidates.append(last);
    for (const QString& candidate : candidates) {
      const QRegularExpression expression =
          pattern(QStringLiteral("\\b") + QRegularExpression::escape(candidate) + QStringLiteral("\\b"), true);
      if (contains(maskedText, expression) || contains(decoded, expression)) {
        referenced.insert(name);
        break;
      }
    }
  }
  return referenced;
}

QString ReadOnlyQueryGuard::forbiddenFunction(const QString& maskedText) {
  const QString decoded = decodeUnicodeEscapes(maskedText);
  for (const QString& source : {maskedText, decoded}) {
    for (const QString& word : words(source.toLower()))
      if (isForbidden(word)) return word;
  }
  return {};
}

ReadOnlyQueryVerdict ReadOnlyQueryGuard::check(const QString& sql, const QStringList& knownTables,
                                               ToolPermission tableDefault,
                                               const QMap<QString, TableAccessRule>& tableRules) {
  const auto deny = [](const QString& message) { return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Denied{message}}; };
  const std::vector<std::u16string> statements = WendriftSQL::SQLStatements::split(view(sql));
  if (statements.size() > 1)
    return deny(QStringLiteral("run_query runs one statement at a time — send a single read-only query."));
  if (statements.empty() || statements.front().empty()) return deny(QStringLiteral("No SQL statement to run."));
  const QString statement = fromU16(statements.front());
  const QString masked = fromU16(WendriftSQL::SQLMasking::mask(view(statement)));

  const QString keyword = firstKeyword(masked);
  if (!allowedKeywords().contains(keyword))
    return deny(QStringLiteral("run_query is read-only — ") + keyword +
                QStringLiteral(" statements aren't allowed. Use a SELECT."));
  if (const QString function = forbiddenFunction(masked); !function.isEmpty())
    return deny(QStringLiteral("run_query is read-only — ") + function + QStringLiteral("() isn't allowed."));
  const QString upper = masked.toUpper();
  if (keyword == u"EXPLAIN" && contains(upper, pattern(QStringLiteral("\\bANALYZE\\b"))))
    return deny(QStringLiteral("run_query can't run EXPLAIN ANALYZE — it executes the statement."));
  if (contains(upper, pattern(QStringLiteral("\\bFOR\\s+(NO\\s+KEY\\s+|KEY\\s+)?(UPDATE|SHARE)\\b"))))
    return deny(QStringLiteral("run_query can't run locking selects (FOR UPDATE / FOR SHARE)."));
  if (keyword == u"WITH") {
    for (const char* word : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
      if (contains(upper, pattern(QStringLiteral("\\b%1\\b").arg(QLatin1String(word)))))
        return deny(QStringLiteral("run_query is read-only — this WITH statement modifies data (") +
                    QLatin1String(word) + QStringLiteral(")."));
    }
  }
  if ((keyword == u"SELECT" || keyword == u"WITH") && contains(upper, pattern(QStringLiteral("\\bINTO\\b"))))
    return deny(QStringLiteral("run_query is read-only — SELECT … INTO creates a table. Use a plain SELECT."));

  QSet<QString> ask;
  QStringList known = referencedKnownTables(masked, knownTables).values();
  std::sort(known.begin(), known.end());
  for (const QString& name : std::as_const(known)) {
    const ToolPermission level = levelOf(name, tableDefault, tableRules);
    if (level == ToolPermission::ask) ask.insert(name);
    if (level == ToolPermission::deny) return deny(deniedTableText(name, false));
  }
  const bool anyRestrictingRule = std::any_of(tableRules.cbegin(), tableRules.cend(), [](const TableAccessRule& rule) {
    return rule.level == ToolPermission::ask || rule.level == ToolPermission::deny;
  });
  if (tableDefault == ToolPermission::automatic && !anyRestrictingRule)
    return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{ask}};

  QSet<QString> aliases;
  for (const QString& name : knownTables) {
    aliases.insert(name.toLower());
    if (name.contains(u'.')) {
      const QString last = lastComponent(name);
      if (!last.isEmpty()) aliases.insert(last.toLower());
    }
  }
  const ToolPermission outside = tableDefault == ToolPermission::deny ? ToolPermission::deny : ToolPermission::ask;
  QStringList relations;
  for (const std::u16string& relation : WendriftSQL::SQLRelations::referencedTables(view(statement)))
    relations.append(fromU16(relation));
  std::sort(relations.begin(), relations.end());
  for (const QString& relation : std::as_const(relations)) {
    if (aliases.contains(relation)) continue;
    const ToolPermission level = levelOf(relation, outside, tableRules);
    if (level == ToolPermission::ask) ask.insert(relation);
    if (level == ToolPermission::deny) return deny(deniedTableText(relation, tableDefault == ToolPermission::deny));
  }
  return ReadOnlyQueryVerdict{ReadOnlyQueryVerdict::Allowed{ask}};
}

}  // namespace Wendrift
