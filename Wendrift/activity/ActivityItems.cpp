#include "activity/ActivityItems.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <array>

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {

constexpr std::array<const char*, 7> kOriginFilterWords = {"You",           "AI (auto-run)",  "AI (approved)", "MCP (auto-run)",
                                                           "MCP (approved)", "Params",        "Schema"};
constexpr std::array<const char*, 5> kDateRangeWords = {"Today", "Last 7 days", "Last 30 days", "Last 90 days",
                                                        "All time"};

bool isSearchSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Locale-aware, case-insensitive; one collator for the sorts of one pass.
QCollator& nameCollator() {
  // One per thread: the suggestion candidates are sorted on the pool.
  thread_local QCollator collator = [] {
    QCollator made;
    made.setCaseSensitivity(Qt::CaseInsensitive);
    return made;
  }();
  return collator;
}

}  // namespace

QString rawValue(OriginFilter filter) { return WendriftKit::enumWord(kOriginFilterWords, filter); }

std::optional<OriginFilter> originFilterFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<OriginFilter>(kOriginFilterWords, text);
}

Activity::Origin admittedOrigin(OriginFilter filter) {
  switch (filter) {
    case OriginFilter::user: return Activity::Origin::user;
    case OriginFilter::ai: return Activity::Origin::ai;
    case OriginFilter::approved: return Activity::Origin::approved;
    case OriginFilter::mcpAuto: return Activity::Origin::mcp;
    case OriginFilter::mcpApproved: return Activity::Origin::mcpApproved;
    case OriginFilter::params: return Activity::Origin::params;
    case OriginFilter::system: return Activity::Origin::system;
  }
  return Activity::Origin::user;
}

QString rawValue(DateRange range) { return WendriftKit::enumWord(kDateRangeWords, range); }

std::optional<DateRange> dateRangeFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<DateRange>(kDateRangeWords, text);
}

bool includes(DateRange range, const QDateTime& date, const QDateTime& now, const QTimeZone& zone) {
  const auto within = [&](qint64 seconds) { return date >= now.addSecs(-seconds); };
  switch (range) {
    case DateRange::today: return date.toTimeZone(zone).date() == now.toTimeZone(zone).date();
    case DateRange::week: return within(604800);
    case DateRange::month: return within(2592000);
    case DateRange::quarter: return within(7776000);
    case DateRange::all: return true;
  }
  return true;
}

QString ActivitySearchFacet::id() const {
  switch (kind) {
    case Kind::connection: return QStringLiteral("conn:") + value;
    case Kind::profile: return QStringLiteral("prof:") + value;
    case Kind::table: return QStringLiteral("tbl:") + value;
    case Kind::document: return QStringLiteral("doc:") + value;
  }
  return value;
}

QString ActivitySearchFacet::kindLabel() const {
  switch (kind) {
    case Kind::connection: return QStringLiteral("connection");
    case Kind::profile: return QStringLiteral("profile");
    case Kind::table: return QStringLiteral("table");
    case Kind::document: return isNotebook ? QStringLiteral("notebook") : QStringLiteral("query");
  }
  return {};
}

QString ActivitySearchFacet::systemImage() const {
  switch (kind) {
    case Kind::connection: return QStringLiteral("cylinder.split.1x2");
    case Kind::profile: return QStringLiteral("person.crop.circle");
    case Kind::table: return QStringLiteral("tablecells");
    case Kind::document: return isNotebook ? QStringLiteral("note.text") : QStringLiteral("curlybraces");
  }
  return {};
}

void ActivityTally::add(const QueryActivity& query) {
  ++count(query.status);
  if (query.startedAt && (!earliestStart || *query.startedAt < *earliestStart)) earliestStart = query.startedAt;
  if (!earliestQueued || query.queuedAt < *earliestQueued) earliestQueued = query.queuedAt;
}

namespace ActivityText {

QString normalizedSearch(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSearchSpace(text[begin])) ++begin;
  while (end > begin && isSearchSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin).toLower();
}

ActivityTally tally(const QList<QueryActivity>& queries) {
  ActivityTally result;
  for (const QueryActivity& q : queries) result.add(q);
  return result;
}

Activity::Status aggregateStatus(const QList<QueryActivity>& queries) { return aggregateStatus(tally(queries)); }

Activity::Status aggregateStatus(const ActivityTally& tally) {
  using S = Activity::Status;
  const auto any = [&](S status) { return tally.count(status) > 0; };
  if (any(S::running)) return S::running;
  if (any(S::awaitingApproval)) return S::awaitingApproval;
  if (any(S::queued)) return S::queued;
  if (any(S::failed)) return S::failed;
  const bool completed = any(S::completed);
  if (any(S::canceled) && !completed) return S::canceled;
  if (completed) return S::completed;
  return S::didNotRun;
}

ActivityPhase sessionPhase(const SessionActivity& session) { return sessionPhase(session, tally(session.queries)); }

ActivityPhase sessionPhase(const SessionActivity& session, const ActivityTally& tally) {
  if (session.ended) return ActivityPhase::done;
  return tally.count(Activity::Status::running) > 0 ? ActivityPhase::running : ActivityPhase::queued;
}

QString sessionSubtitle(const SessionActivity& session) { return sessionSubtitle(session, tally(session.queries)); }

QString sessionSubtitle(const SessionActivity& session, const ActivityTally& tally) {
  QStringList parts;
  if (!session.connection.isEmpty()) parts.append(session.connection);
  const auto count = session.queries.size();
  parts.append(QString::number(count) + (count == 1 ? QStringLiteral(" statement") : QStringLiteral(" statements")));
  const auto failed = tally.count(Activity::Status::failed);
  if (failed > 0) parts.append(QString::number(failed) + (failed == 1 ? QStringLiteral(" error") : QStringLiteral(" errors")));
  // A run stopped after some statement completed counts as completed; it says it was stopped.
  if (session.ended && tally.count(Activity::Status::canceled) > 0 && aggregateStatus(tally) != Activity::Status::canceled)
    parts.append(QStringLiteral("stopped"));
  return parts.join(QStringLiteral(" \u00B7 "));
}

QDateTime liveStart(const SessionActivity& session) { return liveStart(session, tally(session.queries)); }

QDateTime liveStart(const SessionActivity& session, const ActivityTally& tally) {
  if (tally.earliestStart) return *tally.earliestStart;
  if (tally.earliestQueued) return *tally.earliestQueued;
  return session.startedAt;
}

QString relativeTime(const QDateTime& date, const QDateTime& now, const QTimeZone& zone) {
  const qint64 elapsed = date.secsTo(now);
  if (elapsed < 60) return QStringLiteral("just now");
  if (elapsed < 3600) return QString::number(elapsed / 60) + QStringLiteral(" min ago");
  if (elapsed < 86400) return QString::number(elapsed / 3600) + QStringLiteral(" hr ago");
  return QLocale().toString(date.toTimeZone(zone), QStringLiteral("MMM d, h:mm AP"));
}

QString cellLabel(const QueryActivity& query) {
  return QStringLiteral("Cell ") + QString::number(query.cellIndex.value_or(1)) + QStringLiteral(" \u00B7 Query ") +
         QString::number(query.statementIndex);
}

QString iconName(const SessionActivity& session) {
  if (session.origin == Activity::Origin::system) return QStringLiteral("list.bullet.rectangle");
  if (session.origin == Activity::Origin::params) return QStringLiteral("slider.horizontal.3");
  return session.isNotebook ? QStringLiteral("note.text") : QStringLiteral("curlybraces");
}

std::optional<ProfileSnapshot> profileSnapshot(const SessionActivity& session) {
  if (!session.profileID || !session.profileName || !session.profileAccentHex) return std::nullopt;
  return ProfileSnapshot{*session.profileID, *session.profileName, *session.profileAccentHex};
}

QString firstCharacters(const QString& text, qsizetype count) {
  qsizetype characters = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()) continue;
    if (characters == count) return text.left(i);
    ++characters;
  }
  return text;
}

QString shownMessage(const QString& message) {
  // Counted in characters, not UTF-8 bytes: a message of 1,500 Cyrillic letters is shown whole.
  const QString kept = firstCharacters(message, kMaxShownMessageCharacters);
  return kept.size() == message.size() ? message : kept + QStringLiteral("\u2026");
}

QString searchHaystack(const SessionActivity& session) {
  // Joined first and lower-cased once (the case mapping goes character by character, so this
  // is the join of the lower-cased parts): one allocation instead of one per statement.
  const auto profile = profileSnapshot(session);
  qsizetype size = session.title.size() + session.connection.size() + 2 + (profile ? profile->name.size() + 1 : 0);
  for (const QueryActivity& q : session.queries) size += q.sql.size() + 1;
  QString text;
  text.reserve(size);
  text += session.title;
  text += u'\n';
  text += session.connection;
  if (profile) {
    text += u'\n';
    text += profile->name;
  }
  for (const QueryActivity& q : session.queries) {
    text += u'\n';
    text += q.sql;
  }
  return std::move(text).toLower();
}

QStringList sqlWords(const QString& sql) {
  QStringList words;
  qsizetype start = -1;
  const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
  for (qsizetype i = 0; i <= sql.size(); ++i) {
    const bool word = i < sql.size() && (isWord(sql[i]) || sql[i].isSurrogate());
    if (word && start < 0) start = i;
    if (!word && start >= 0) {
      words.append(sql.mid(start, i - start));
      start = -1;
    }
  }
  return words;
}

QStringList touchedTables(const QString& sql, const QString& connection, const QList<SchemaTable>* tables,
                          std::int64_t schemaStamp) {
  if (!tables || tables->isEmpty()) return {};
  // Per thread: the suggestion candidates are built on the pool.
  thread_local QHash<QString, QStringList> cache;
  QString key = QString::number(schemaStamp) + u'|' + connection + u'|' + sql;
  if (const auto it = cache.constFind(key); it != cache.cend()) return *it;
  // The schema's lower-cased names, made once per schema rather than once per statement: a pass
  // over a thousand runs asks for tens of thousands of statements.
  struct Names {
    std::int64_t stamp = -1;
    QString connection;
    const SchemaTable* data = nullptr;
    qsizetype size = -1;
    QHash<QString, QList<qsizetype>> positions;  // lower-cased name → positions in the schema
  };
  thread_local Names names;
  if (names.stamp != schemaStamp || names.connection != connection || names.data != tables->constData() ||
      names.size != tables->size()) {
    names = Names{schemaStamp, connection, tables->constData(), tables->size(), {}};
    for (qsizetype i = 0; i < tables->size(); ++i) names.positions[(*tables)[i].name.toLower()].append(i);
  }
  QList<qsizetype> found;
  QSet<QString> seen;
  for (const QString& word : sqlWords(sql.toLower())) {
    if (seen.contains(word)) continue;
    seen.insert(word);
    if (const auto it = names.positions.constFind(word); it != names.positions.cend()) found += *it;
  }
  std::sort(found.begin(), found.end());
  QStringList touched;
  for (qsizetype i : found) touched.append((*tables)[i].name);
  if (cache.size() > 512) cache.clear();
  cache.insert(std::move(key), touched);
  return touched;
}

QStringList sessionTouchedTables(const SessionActivity& session, const QList<SchemaTable>* tables,
                                 std::int64_t schemaStamp) {
  QStringList result;
  for (const QueryActivity& q : session.queries) {
    for (const QString& t : touchedTables(q.sql, session.connection, tables, schemaStamp)) {
      if (!result.contains(t)) result.append(t);
    }
  }
  return result;
}

}  // namespace ActivityText

QHash<QString, QString> ActivitySearchCache::haystacks(const QList<SessionActivity>& sessions) {
  QHash<QString, QString> result;
  result.reserve(sessions.size());
  for (const SessionActivity& session : sessions) {
    auto it = m_entries.find(session.id);
    if (it == m_entries.end() || it->count != session.queries.size()) {
      it = m_entries.insert(session.id, Entry{session.queries.size(), ActivityText::searchHaystack(session)});
    }
    result.insert(session.id, it->haystack);
  }
  if (result.size() < m_entries.size()) m_entries.removeIf([&](const auto& entry) { return !result.contains(entry.key()); });
  return result;
}

namespace ActivityFilters {

QList<ActivityItem> filterItems(const QList<ActivityItem>& items, const QString& needle,
                                const QSet<Activity::Origin>& origins, const QHash<QString, QString>* haystacks,
                                const std::function<bool(const ActivityItem&)>& where,
                                bool haystacksHoldTheSQL) {
  QList<ActivityItem> kept;
  for (const ActivityItem& item : items) {
    if (!origins.isEmpty() && !origins.contains(item.origin)) continue;
    if (!needle.isEmpty()) {
      const QString* cached = nullptr;
      if (haystacks) {
        const auto found = haystacks->constFind(item.id);
        if (found != haystacks->cend()) cached = &*found;
      }
      const QString haystack = cached ? *cached : (item.searchHaystack ? item.searchHaystack() : QString());
      bool matches = haystack.contains(needle);
      if (!matches && item.touches && !haystacksHoldTheSQL) {
        const QStringList touched = item.touches();
        matches = std::any_of(touched.cbegin(), touched.cend(), [&](const QString& t) { return t.toLower().contains(needle); });
      }
      if (!matches) continue;
    }
    if (where && !where(item)) continue;
    kept.append(item);
  }
  return kept;
}

bool matchesFacets(const ActivityItem& item, const QList<ActivitySearchFacet>& facets) {
  using Kind = ActivitySearchFacet::Kind;
  std::optional<QStringList> touched;
  const auto matches = [&](const ActivitySearchFacet& facet) {
    switch (facet.kind) {
      case Kind::connection: return item.connection == facet.value;
      case Kind::profile: return item.profileID && *item.profileID == facet.value;
      case Kind::table:
        if (!touched) touched = item.touches ? item.touches() : QStringList();
        return touched->contains(facet.value);
      case Kind::document: return item.title == facet.value;
    }
    return false;
  };
  for (Kind kind : {Kind::connection, Kind::profile, Kind::table, Kind::document}) {
    bool present = false;
    bool matched = false;
    for (const ActivitySearchFacet& facet : facets) {
      if (facet.kind != kind) continue;
      present = true;
      if (matches(facet)) {
        matched = true;
        break;
      }
    }
    if (present && !matched) return false;
  }
  return true;
}

Partition partitionByPhase(const QList<ActivityItem>& items) {
  Partition result;
  for (const ActivityItem& item : items) {
    switch (item.phase) {
      case ActivityPhase::running: result.running.append(item); break;
      case ActivityPhase::queued: result.queued.append(item); break;
      case ActivityPhase::done: result.done.append(item); break;
    }
  }
  return result;
}

void sortNewestFirst(QList<ActivityItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const ActivityItem& a, const ActivityItem& b) {
    return a.finishedAt.value_or(a.startedAt) > b.finishedAt.value_or(b.startedAt);
  });
}

Candidates candidates(const QList<SessionActivity>& sessions,
                      const std::function<std::optional<QString>(const QString& tabID)>& profileOwner,
                      const std::function<std::optional<QString>(const QString& profileID)>& profileName,
                      const std::function<QStringList(const SessionActivity&)>& touchedTables) {
  Candidates result;
  QSet<QString> connections, profiles, tables, documents;
  for (const SessionActivity& session : sessions) {
    if (!session.connection.isEmpty() && !connections.contains(session.connection)) {
      connections.insert(session.connection);
      result.connections.append(session.connection);
    }
    const auto snapshot = ActivityText::profileSnapshot(session);
    std::optional<QString> profileID = snapshot ? std::optional<QString>(snapshot->id) : std::nullopt;
    if (!profileID && session.tabID && profileOwner) profileID = profileOwner(*session.tabID);
    if (profileID && !profiles.contains(*profileID)) {
      profiles.insert(*profileID);
      QString name = profileName ? profileName(*profileID).value_or(QString()) : QString();
      if (name.isEmpty()) name = snapshot ? snapshot->name : *profileID;
      result.profiles.append({*profileID, name});
    }
    if (touchedTables) {
      for (const QString& table : touchedTables(session)) {
        if (tables.contains(table)) continue;
        tables.insert(table);
        result.tables.append(table);
      }
    }
    if (session.origin != Activity::Origin::params && session.origin != Activity::Origin::system &&
        !documents.contains(session.title)) {
      documents.insert(session.title);
      result.documents.append({session.title, session.isNotebook});
    }
  }
  // Plain code-point order for names of the database; the user's collation for their own titles.
  std::stable_sort(result.connections.begin(), result.connections.end());
  std::stable_sort(result.tables.begin(), result.tables.end());
  QCollator& collator = nameCollator();
  std::stable_sort(result.profiles.begin(), result.profiles.end(),
                   [&](const auto& a, const auto& b) { return collator.compare(a.second, b.second) < 0; });
  std::stable_sort(result.documents.begin(), result.documents.end(),
                   [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
  return result;
}

QList<ActivitySearchFacet> suggestions(const Candidates& candidates, const QString& search,
                                       const QList<ActivitySearchFacet>& chosen) {
  const QString needle = ActivityText::normalizedSearch(search);
  if (needle.isEmpty()) return {};
  QSet<QString> chosenIDs;
  for (const ActivitySearchFacet& facet : chosen) chosenIDs.insert(facet.id());
  QList<ActivitySearchFacet> result;
  const auto offer = [&](ActivitySearchFacet facet, const QString& name) {
    if (name.toLower().contains(needle) && !chosenIDs.contains(facet.id())) result.append(std::move(facet));
  };
  for (const QString& name : candidates.connections) offer(ActivitySearchFacet::connection(name), name);
  for (const auto& [id, name] : candidates.profiles) offer(ActivitySearchFacet::profile(id, name), name);
  for (const QString& name : candidates.tables) offer(ActivitySearchFacet::table(name), name);
  for (const auto& [title, notebook] : candidates.documents) offer(ActivitySearchFacet::document(title, notebook), title);
  return result;
}

}  // namespace ActivityFilters

}  // namespace Wendrift
