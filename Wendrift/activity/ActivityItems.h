#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "records/Activity.h"
#include "records/ProfileSnapshot.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// Which list of the activity page a run belongs to.
enum class ActivityPhase { queued, running, done };

// One run as a row of the activity page. The deferred fields hold copies of what they need, so an
// item stays usable after the log has moved on.
struct ActivityItem {
  QString id;
  QString title;
  QString subtitle;
  Activity::Status status = Activity::Status::didNotRun;
  Activity::Origin origin = Activity::Origin::user;
  QString connection;
  std::function<QStringList()> touches;
  std::function<QString()> searchHaystack;
  ActivityPhase phase = ActivityPhase::queued;
  QDateTime startedAt;
  std::optional<QDateTime> finishedAt;
  QDateTime liveStart;
  std::optional<QString> sourceTabID;
  QString icon;
  std::optional<ProfileSnapshot> profile;
  std::optional<QString> profileID;
  std::optional<double> progress;
  // Absent once the run has ended.
  std::function<void()> cancel;
  // The run itself; an open run whose card is collapsed comes without its statements (the log
  // keeps them, and `touches` and `searchHaystack` read them there).
  SessionActivity session;
};

// What a finished row is redrawn for: its finish time and whether it is expanded.
struct DoneRowKey {
  QString id;
  std::optional<QDateTime> finishedAt;
  bool expanded = false;
  bool operator==(const DoneRowKey&) const = default;
};

// The origin menu's choices; each admits the origin of the same position.
enum class OriginFilter { user, ai, approved, mcpAuto, mcpApproved, params, system };
inline constexpr OriginFilter kOriginFilters[] = {OriginFilter::user,     OriginFilter::ai,          OriginFilter::approved,
                                                  OriginFilter::mcpAuto,  OriginFilter::mcpApproved, OriginFilter::params,
                                                  OriginFilter::system};
QString rawValue(OriginFilter filter);
std::optional<OriginFilter> originFilterFromRawValue(const QString& text);
Activity::Origin admittedOrigin(OriginFilter filter);

// The date menu's choices.
enum class DateRange { today, week, month, quarter, all };
inline constexpr DateRange kDateRanges[] = {DateRange::today, DateRange::week, DateRange::month, DateRange::quarter,
                                            DateRange::all};
QString rawValue(DateRange range);
std::optional<DateRange> dateRangeFromRawValue(const QString& text);
// A done run passes when its start does: "Today" by the calendar day in `zone`, the others by
// fixed spans of seconds before `now`.
bool includes(DateRange range, const QDateTime& date, const QDateTime& now, const QTimeZone& zone);

// A narrowing of the run list the search offers: one connection, profile, table or document.
struct ActivitySearchFacet {
  enum class Kind { connection, profile, table, document };
  Kind kind = Kind::connection;
  // Connection name, profile id, table name or document title.
  QString value;
  // The profile's name; empty for other kinds.
  QString name;
  bool isNotebook = false;

  static ActivitySearchFacet connection(QString name) { return {Kind::connection, std::move(name), {}, false}; }
  static ActivitySearchFacet profile(QString id, QString name) { return {Kind::profile, std::move(id), std::move(name), false}; }
  static ActivitySearchFacet table(QString name) { return {Kind::table, std::move(name), {}, false}; }
  static ActivitySearchFacet document(QString title, bool isNotebook) { return {Kind::document, std::move(title), {}, isNotebook}; }

  QString id() const;
  QString kindLabel() const;
  QString systemImage() const;
  QString displayValue() const { return kind == Kind::profile ? name : value; }
  bool operator==(const ActivitySearchFacet&) const = default;
};

// What a run's row reads of its statements, counted: how many stand at each status and the
// earliest start and queueing. The log keeps one per session as events fold, so a row is made
// without walking a long run's statements again on every event.
struct ActivityTally {
  std::array<qsizetype, 7> byStatus{};
  std::optional<QDateTime> earliestStart;
  std::optional<QDateTime> earliestQueued;

  qsizetype count(Activity::Status status) const { return byStatus[std::size_t(status)]; }
  qsizetype& count(Activity::Status status) { return byStatus[std::size_t(status)]; }
  // Counts one more statement.
  void add(const QueryActivity& query);
  bool operator==(const ActivityTally&) const = default;
};

namespace ActivityText {

ActivityTally tally(const QList<QueryActivity>& queries);

// Trims spaces and tabs (not line breaks) and lower-cases, locale-free; empty means no search.
QString normalizedSearch(const QString& text);

Activity::Status aggregateStatus(const QList<QueryActivity>& queries);
Activity::Status aggregateStatus(const ActivityTally& tally);
ActivityPhase sessionPhase(const SessionActivity& session);
ActivityPhase sessionPhase(const SessionActivity& session, const ActivityTally& tally);
// "<connection> · N statements", then " · N errors" when any failed and " · stopped" for an ended
// run that was cut short after completing something (its status says completed).
QString sessionSubtitle(const SessionActivity& session);
QString sessionSubtitle(const SessionActivity& session, const ActivityTally& tally);
// The earliest statement start, else the earliest queueing, else the session's start.
QDateTime liveStart(const SessionActivity& session);
QDateTime liveStart(const SessionActivity& session, const ActivityTally& tally);
// "just now", "N min ago", "N hr ago", else "MMM d, h:mm AP" in `zone` and the locale.
QString relativeTime(const QDateTime& date, const QDateTime& now, const QTimeZone& zone);
// "Cell c · Query q".
QString cellLabel(const QueryActivity& query);
QString iconName(const SessionActivity& session);
// The complete snapshot of the session, when it carries all three fields.
std::optional<ProfileSnapshot> profileSnapshot(const SessionActivity& session);
// The first `count` characters of `text`, a surrogate pair counting as one and never split.
QString firstCharacters(const QString& text, qsizetype count);
// A run's message shown whole up to kMaxShownMessageCharacters characters, else cut there with "…".
inline constexpr qsizetype kMaxShownMessageCharacters = 2048;
QString shownMessage(const QString& message);
// The text the free-text search looks in: title, connection, the profile name of a complete
// snapshot, every statement's SQL; lower-cased, one per line.
QString searchHaystack(const SessionActivity& session);
// Maximal runs of letters, numbers and "_".
QStringList sqlWords(const QString& sql);
// The schema's tables, in schema order, named as a whole word of the SQL; none without a schema.
// Cached per (stamp, connection, SQL), per thread.
QStringList touchedTables(const QString& sql, const QString& connection, const QList<SchemaTable>* tables,
                          std::int64_t schemaStamp);
// Every statement's touched tables, each once, in the order they first appear.
QStringList sessionTouchedTables(const SessionActivity& session, const QList<SchemaTable>* tables,
                                 std::int64_t schemaStamp);

}  // namespace ActivityText

// Search texts per session id, rebuilt only when a session's statement count changes; keeps
// only the sessions of the last call. Main thread only.
class ActivitySearchCache {
 public:
  QHash<QString, QString> haystacks(const QList<SessionActivity>& sessions);

 private:
  struct Entry {
    qsizetype count = 0;
    QString haystack;
  };
  QHash<QString, Entry> m_entries;
};

namespace ActivityFilters {

struct Partition {
  QList<ActivityItem> running;
  QList<ActivityItem> queued;
  QList<ActivityItem> done;
};

// Items in order that pass the origin set (empty admits all), the needle (haystack from
// `haystacks` by id when present, else the item's own; else a touched table containing it) and
// `where`. When every haystack, the map's and the items' own, is its session's `searchHaystack`
// (every statement's SQL in it), a touched table is a word of that text already, so its test is
// skipped: on a cold page it would scan every statement against the schema for nothing.
QList<ActivityItem> filterItems(const QList<ActivityItem>& items, const QString& needle,
                                const QSet<Activity::Origin>& origins, const QHash<QString, QString>* haystacks,
                                const std::function<bool(const ActivityItem&)>& where,
                                bool haystacksHoldTheSQL = false);
// AND across kinds, OR within a kind; no facets pass everything.
bool matchesFacets(const ActivityItem& item, const QList<ActivitySearchFacet>& facets);
Partition partitionByPhase(const QList<ActivityItem>& items);
// Stable, latest first by finish time, else start.
void sortNewestFirst(QList<ActivityItem>& items);

// The four candidate lists, each already in its order.
struct Candidates {
  QStringList connections;
  QList<std::pair<QString, QString>> profiles;  // id, name
  QStringList tables;
  QList<std::pair<QString, bool>> documents;  // title, isNotebook
};
// `profileOwner` gives the profile owning a tab; `profileName` the current name of a profile id.
Candidates candidates(const QList<SessionActivity>& sessions,
                      const std::function<std::optional<QString>(const QString& tabID)>& profileOwner,
                      const std::function<std::optional<QString>(const QString& profileID)>& profileName,
                      const std::function<QStringList(const SessionActivity&)>& touchedTables);
// The facets whose name contains the live search text, by kind, without the chosen ones.
QList<ActivitySearchFacet> suggestions(const Candidates& candidates, const QString& search,
                                       const QList<ActivitySearchFacet>& chosen);

}  // namespace ActivityFilters

}  // namespace Wendrift
