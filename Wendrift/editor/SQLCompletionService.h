#pragma once
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <WendriftSQL/SQLCompletionResult.h>
#include <WendriftSQL/SQLSchema.h>

#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"

namespace Wendrift {

class AppModel;
class SQLCompletionRunner;

// Completion for the editors of document tabs: the tab's connection's cached schema and server
// functions as the engine's schema (one snapshot kept, rebuilt when its key changes), the engine
// run off the main thread, and the document's parameters for a ":name" marker.
//
// Threads: main thread only; replies come on the main thread.
class SQLCompletionService final {
 public:
  using Reply = std::function<void(std::optional<WendriftSQL::SQLCompletionResult>)>;
  // An editor's completion provider: the whole text, the caret (UTF-16) and the reply.
  using Provider = std::function<void(const QString& text, qsizetype caret, Reply reply)>;

  explicit SQLCompletionService(SQLCompletionRunner& runner);
  // Made on first use over the shared runner; lives until the process ends.
  static SQLCompletionService& shared();

  // Replies with the completion at `cursor` of `text` in the tab `tabID`: nothing at once when
  // the model is gone; nothing (not even keywords) when the tab has no connection or its
  // connection no cached tables, unless the caret stands in a parameter marker and
  // `offerParameters` is on. Never cancels: the editor drops answers it no longer wants.
  void complete(const QString& text, qsizetype cursor, const QString& tabID, QPointer<AppModel> model,
                bool offerParameters, Reply reply);

  // The provider a document view hands its editors (the query tab's editor, each notebook cell's
  // editor; the option-query editor of a parameter with `offerParameters` off): it holds the
  // model weakly and forwards every request to `complete` for the tab. A request for a tab whose
  // connection has nothing cached yet starts that connection's schema load, so that the next
  // request has tables to offer; after a failed load it waits for the view to be shown again,
  // so a server that is down is not asked at every pause in the typing.
  Provider provider(QPointer<AppModel> model, QString tabID, bool offerParameters);
  // Starts the load of the tab's connection's schema unless it is cached or loading (or, without
  // `afterFailure`, its last load failed); a tab without a connection, or a model that is gone,
  // starts nothing. Views call it when they show a tab, so that completion has the tables by the
  // time the user types.
  static void prepareSchema(AppModel* model, const QString& tabID, bool afterFailure = true);

  // The engine's schema for a connection, from the cache while the key (the connection's id —
  // never its name, which two connections may share —, the refresh time, the table count and
  // the function count or -1) is unchanged. Functions whose arguments or result hold
  // "unresolved_type" are left out.
  WendriftSQL::SQLSchema snapshot(const QString& connectionID, const QList<SchemaTable>& tables,
                                  const std::optional<QList<DatabaseInfo::DBFunction>>& functions,
                                  const std::optional<QDateTime>& refreshedAt);
  static QString snapshotKey(const QString& connectionID, qsizetype tables,
                             const std::optional<QList<DatabaseInfo::DBFunction>>& functions,
                             const std::optional<QDateTime>& refreshedAt);
  const QString& cacheKey() const { return m_cacheKey; }

 private:
  SQLCompletionRunner& m_runner;
  QString m_cacheKey;
  WendriftSQL::SQLSchema m_cachedSchema;
};

}  // namespace Wendrift
