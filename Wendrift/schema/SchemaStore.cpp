#include "schema/SchemaStore.h"

#include <WendriftAI/ErrorText.h>
#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/CancellationParts.h>

#include "records/ActivityEvent.h"
#include "database/DatabaseRunning.h"

namespace Wendrift {

SchemaStore::~SchemaStore() {
  // A load that resumes after the store is gone must find nothing to write to.
  m_alive.reset();
  for (auto& [id, load] : m_schemaTasks) load.task.cancel();
}

void SchemaStore::setSchemaByConnection(QHash<QString, QList<SchemaTable>> schema) {
  ++m_schemaStamp;
  m_schemaByConnection.set(std::move(schema));
}

void SchemaStore::fillMissingSchemas(const QHash<QString, QList<SchemaTable>>& schema) {
  for (auto it = schema.cbegin(); it != schema.cend(); ++it) {
    if (m_schemaByConnection->contains(it.key())) continue;
    ++m_schemaStamp;
    m_schemaByConnection.modify([&](auto& cache) { cache.insert(it.key(), it.value()); });
  }
}

std::optional<DatabaseInfo> SchemaStore::databaseInfo(const QString& connectionID) const {
  const auto& infos = databaseInfoByConnection.get();
  const auto it = infos.constFind(connectionID);
  if (it == infos.cend()) return std::nullopt;
  return *it;
}

void SchemaStore::loadSchema(const Connection& connection, bool force) {
  const QString id = connection.id;
  if (schemaLoading->contains(id)) return;
  if (!force && m_schemaByConnection->contains(id)) return;
  if (!m_database || !m_host) return;
  schemaLoading.modify([&](QSet<QString>& loading) { loading.insert(id); });
  schemaErrors.modify([&](QHash<QString, QString>& errors) { errors.remove(id); });
  // The session opens before the load runs, so that it can be named while the load is in flight.
  QString sessionID = m_host->beginSchemaLoadActivity(connection);
  WendriftKit::Task<void> task = runLoad(connection, sessionID);
  if (!task.isDone()) m_schemaTasks.insert_or_assign(id, RunningLoad{std::move(task), std::move(sessionID)});
}

void SchemaStore::cancelLoad(const QString& connectionID) {
  if (const auto it = m_schemaTasks.find(connectionID); it != m_schemaTasks.end()) {
    it->second.task.cancel();
    m_schemaTasks.erase(it);
  }
  schemaLoading.modify([&](QSet<QString>& loading) { loading.remove(connectionID); });
}

bool SchemaStore::cancelLoadOfSession(const QString& sessionID) {
  if (sessionID.isEmpty()) return false;
  for (const auto& [connectionID, load] : m_schemaTasks) {
    if (load.sessionID != sessionID) continue;
    const QString id = connectionID;  // cancelLoad erases the entry the reference points into
    cancelLoad(id);
    return true;
  }
  return false;
}

std::optional<QString> SchemaStore::loadSessionID(const QString& connectionID) const {
  const auto it = m_schemaTasks.find(connectionID);
  if (it == m_schemaTasks.end()) return std::nullopt;
  return it->second.sessionID;
}

std::optional<WendriftKit::Task<void>> SchemaStore::loadTask(const QString& connectionID) const {
  const auto it = m_schemaTasks.find(connectionID);
  if (it == m_schemaTasks.end()) return std::nullopt;
  return it->second.task;
}

WendriftKit::Task<void> SchemaStore::runLoad(Connection connection, QString sessionID) {
  const std::weak_ptr<int> alive = m_alive;
  const QString id = connection.id;
  const QString queryID = sessionID + QStringLiteral("|schema|1");
  const std::shared_ptr<DatabaseRunning> database = m_database;

  std::optional<QList<SchemaTable>> tables;
  std::optional<ConnectionConfig> config;
  std::optional<DatabaseInfo> info;
  std::exception_ptr failure;
  try {
    co_await m_host->schemaSecretsReadable();
    if (alive.expired()) co_return;
    const auto rootCA = m_host->schemaRootCASecrets().constFind(id);
    config = ConnectionConfig::make(connection, m_host->schemaSecrets().value(id),
                                    rootCA == m_host->schemaRootCASecrets().cend() ? std::nullopt
                                                                                   : std::optional<QString>(*rootCA));
    // Server facts are a nicety: without them the tables still count as loaded.
    PostgresCatalog::SchemaAndInfo loaded = co_await database->loadSchemaAndInfo(*config);
    tables = std::move(loaded.tables);
    info = std::move(loaded.info);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  const bool cancelled = WendriftKit::isCancelled();
  if (cancelled) {
    // cancelLoad cleared the mark and the entry already; a newer load may own them now.
    m_host->completeActivitySession(sessionID);
    co_return;
  }

  ActivityEvent outcome;
  outcome.id = WendriftAI::uuidV7String();
  outcome.at = m_host->schemaNow();
  outcome.sessionID = sessionID;
  outcome.queryID = queryID;
  if (tables) {
    const QDateTime now = outcome.at;
    const qsizetype count = tables->size();
    ++m_schemaStamp;
    m_schemaByConnection.modify([&](auto& cache) { cache.insert(id, std::move(*tables)); });
    if (info && (!info->version.isEmpty() || !info->extensions.isEmpty()))
      databaseInfoByConnection.modify([&](QHash<QString, DatabaseInfo>& infos) { infos.insert(id, *info); });
    schemaRefreshTimes.modify([&](QHash<QString, QDateTime>& times) { times.insert(id, now); });
    m_host->persistSchema(id);
    outcome.type = ActivityEventType::queryCompleted;
    outcome.rowCount = count;
  } else {
    const QString sentence = WendriftAI::userMessage(failure);
    schemaErrors.modify([&](QHash<QString, QString>& errors) { errors.insert(id, sentence); });
    outcome.type = ActivityEventType::queryFailed;
    outcome.errorMessage = sentence;
  }
  m_host->appendActivityEvent(outcome);
  m_host->completeActivitySession(sessionID);
  schemaLoading.modify([&](QSet<QString>& loading) { loading.remove(id); });
  m_schemaTasks.erase(id);
}

}  // namespace Wendrift
