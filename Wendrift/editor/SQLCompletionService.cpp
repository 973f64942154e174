#include "editor/SQLCompletionService.h"

#include "documents/DocumentStore.h"
#include "editor/SQLCompletionRunner.h"
#include <WendriftKit/SQLText.h>
#include "model/AppModel.h"
#include "parameters/ParameterCompletionItems.h"
#include "schema/SchemaStore.h"

namespace Wendrift {

namespace {

WendriftKit::Task<void> completeJob(SQLCompletionRunner* runner, std::u16string text, std::ptrdiff_t cursor,
                                    std::optional<WendriftSQL::SQLSchema> schema, bool offerParameters,
                                    QPointer<AppModel> model, QString tabID, SQLCompletionService::Reply reply) {
  SQLCompletionRunner::Outcome outcome;
  try {
    outcome = co_await runner->run(std::move(text), cursor, std::move(schema), offerParameters);
  } catch (...) {
    reply(std::nullopt);
    co_return;
  }
  if (auto* result = std::get_if<std::optional<WendriftSQL::SQLCompletionResult>>(&outcome)) {
    reply(std::move(*result));
    co_return;
  }
  const auto& marker = std::get<WendriftSQL::SQLParameters::MarkerContext>(outcome);
  QList<DocumentParameter> parameters;
  if (model) parameters = model->documentStore().parametersByTab->value(tabID);
  auto items = parameterCompletionItems(
      parameters, WendriftKit::fromSQLString(marker.partial));
  if (items.empty()) {
    reply(std::nullopt);
    co_return;
  }
  reply(WendriftSQL::SQLCompletionResult{std::move(items), marker.range});
}

}  // namespace

SQLCompletionService::SQLCompletionService(SQLCompletionRunner& runner) : m_runner(runner) {}

SQLCompletionService& SQLCompletionService::shared() {
  static auto* service = new SQLCompletionService(SQLCompletionRunner::shared());
  return *service;
}

QString SQLCompletionService::snapshotKey(const QString& connectionID, qsizetype tables,
                                          const std::optional<QList<DatabaseInfo::DBFunction>>& functions,
                                          const std::optional<QDateTime>& refreshedAt) {
  const double seconds = refreshedAt ? static_cast<double>(refreshedAt->toMSecsSinceEpoch()) / 1000.0 : 0.0;
  return connectionID + u'|' + QString::number(seconds, 'g', 17) + u'|' + QString::number(tables) + u'|' +
         QString::number(functions ? functions->size() : -1);
}

WendriftSQL::SQLSchema SQLCompletionService::snapshot(const QString& connectionID, const QList<SchemaTable>& tables,
                                                      const std::optional<QList<DatabaseInfo::DBFunction>>& functions,
                                                      const std::optional<QDateTime>& refreshedAt) {
  const QString key = snapshotKey(connectionID, tables.size(), functions, refreshedAt);
  if (key == m_cacheKey) return m_cachedSchema;
  WendriftSQL::SQLSchema schema;
  for (const SchemaTable& table : tables) {
    WendriftSQL::SQLSchemaTable mapped;
    mapped.name = WendriftKit::sqlString(table.name);
    for (const SchemaColumn& column : table.columns) mapped.columns.push_back({WendriftKit::sqlString(column.name), WendriftKit::sqlString(column.type)});
    for (const SchemaForeignKey& key : table.foreignKeys)
      mapped.foreignKeys.push_back({WendriftKit::sqlString(key.column), WendriftKit::sqlString(key.refTable), WendriftKit::sqlString(key.refColumn)});
    schema.tables.push_back(std::move(mapped));
  }
  if (functions) {
    for (const DatabaseInfo::DBFunction& function : *functions) {
      if (function.args.contains(u"unresolved_type") || function.returns.contains(u"unresolved_type")) continue;
      schema.functions.push_back({WendriftKit::sqlString(function.name), WendriftKit::sqlString(function.args), WendriftKit::sqlString(function.returns)});
    }
  }
  m_cacheKey = key;
  m_cachedSchema = schema;
  return schema;
}

SQLCompletionService::Provider SQLCompletionService::provider(QPointer<AppModel> model, QString tabID,
                                                              bool offerParameters) {
  return [this, model = std::move(model), tabID = std::move(tabID), offerParameters](const QString& text, qsizetype caret,
                                                                                     Reply reply) {
    prepareSchema(model.data(), tabID, false);
    complete(text, caret, tabID, model, offerParameters, std::move(reply));
  };
}

void SQLCompletionService::prepareSchema(AppModel* model, const QString& tabID, bool afterFailure) {
  if (!model) return;
  const std::optional<Connection> connection = model->connection(tabID);
  if (!connection) return;
  if (!afterFailure && model->schemaStore().schemaErrors->contains(connection->id)) return;
  // Without `force` the store starts nothing for a cached or loading connection.
  model->schemaStore().loadSchema(*connection, false);
}

void SQLCompletionService::complete(const QString& text, qsizetype cursor, const QString& tabID,
                                    QPointer<AppModel> model, bool offerParameters, Reply reply) {
  if (!model) {
    reply(std::nullopt);
    return;
  }
  std::optional<WendriftSQL::SQLSchema> schema;
  if (const std::optional<Connection> connection = model->connection(tabID)) {
    const SchemaStore& store = model->schemaStore();
    const QList<SchemaTable> tables = store.schemaByConnection()->value(connection->id);
    if (!tables.isEmpty()) {
      std::optional<QList<DatabaseInfo::DBFunction>> functions;
      if (const auto info = store.databaseInfo(connection->id)) functions = info->functions;
      std::optional<QDateTime> refreshed;
      if (store.schemaRefreshTimes->contains(connection->id)) refreshed = store.schemaRefreshTimes->value(connection->id);
      schema = snapshot(connection->id, tables, functions, refreshed);
    }
  }
  // Runs on by itself: the service never cancels a request.
  static_cast<void>(completeJob(&m_runner, WendriftKit::sqlString(text), cursor, std::move(schema), offerParameters, std::move(model), tabID,
              std::move(reply)));
}

}  // namespace Wendrift
