#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>

#include <WendriftKit/Observable.h>

#include "schema/DatabaseInfo.h"
#include "schema/SchemaTable.h"

namespace Wendrift {

// The cache of what each saved connection's database looks like, keyed by connection id: its
// tables, the time of its last refresh and its server facts. One instance for the life of the
// model, which fills it from the local store at launch and persists it on change.
//
// Threads: main thread only. Observable members notify on an assignment of a different value and
// on every in-place change.
class SchemaStore final {
 public:
  SchemaStore() = default;
  SchemaStore(const SchemaStore&) = delete;
  SchemaStore& operator=(const SchemaStore&) = delete;

  // The last loaded tables of each connection, in catalog order; an entry may be empty.
  const WendriftKit::Observable<QHash<QString, QList<SchemaTable>>>& schemaByConnection() const {
    return m_schemaByConnection;
  }
  // Assigns the whole cache (observers notified only when it differs); `schemaStamp` rises by one
  // either way.
  void setSchemaByConnection(QHash<QString, QList<SchemaTable>> schema);
  // Adds the tables of every connection the cache has no entry for, one in-place change and one
  // stamp step per added connection; entries already there (a load finished first) are kept.
  void fillMissingSchemas(const QHash<QString, QList<SchemaTable>>& schema);
  // Observes `schemaByConnection` for as long as `context` lives.
  template <class Handler>
  WendriftKit::SubscriptionID subscribeSchemaByConnection(QObject* context, Handler handler) {
    return m_schemaByConnection.subscribe(context, std::move(handler));
  }
  // Counts assignments and changes of `schemaByConnection`; a cheap version of the whole cache.
  std::int64_t schemaStamp() const { return m_schemaStamp; }

  WendriftKit::Observable<QHash<QString, QDateTime>> schemaRefreshTimes;
  WendriftKit::Observable<QHash<QString, DatabaseInfo>> databaseInfoByConnection;

  // The server facts kept for the connection; none when nothing is kept.
  std::optional<DatabaseInfo> databaseInfo(const QString& connectionID) const;

 private:
  WendriftKit::Observable<QHash<QString, QList<SchemaTable>>> m_schemaByConnection;
  std::int64_t m_schemaStamp = 0;
};

}  // namespace Wendrift
