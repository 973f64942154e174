// The assistant's schema tools: the cached schema of the tab's connection (loaded when missing),
// without the tables its permissions deny.

#include <QPointer>

#include <WendriftAI/ErrorText.h>

#include "assistant/AssistantToolsService.h"
#include "query/SchemaToolText.h"
#include "schema/SchemaStore.h"

namespace Wendrift {

WendriftKit::Task<AssistantToolsService::SchemaLookup> AssistantToolsService::schemaForTool(QString tabID) {
  const std::optional<Connection> found = m_hooks.connection(tabID);
  if (!found) co_return SchemaLookup{std::nullopt, {}, QStringLiteral("No connection selected for this tab.")};
  const auto empty = SchemaLookup{std::nullopt, {}, QStringLiteral("No tables found in the public schema.")};
  const auto& cache = m_schemaStore.schemaByConnection().get();
  if (const auto cached = cache.constFind(found->id); cached != cache.cend())
    co_return cached->isEmpty() ? empty : SchemaLookup{found, *cached, {}};
  ConnectionConfig config = m_hooks.connectionConfig(*found);
  QPointer<AssistantToolsService> self(this);
  QList<SchemaTable> tables;
  try {
    tables = co_await loadAndCacheSchema(*found, std::move(config));
  } catch (...) {
    co_return SchemaLookup{std::nullopt, {}, QStringLiteral("Couldn’t load schema: ") +
                                                 WendriftAI::userMessage(std::current_exception())};
  }
  if (!self || tables.isEmpty()) co_return empty;
  co_return SchemaLookup{found, tables, {}};
}

WendriftKit::Task<QString> AssistantToolsService::listTablesTool(QString tabID) {
  const SchemaLookup lookup = co_await schemaForTool(tabID);
  if (!lookup.connection) co_return lookup.message;
  const ConnectionPermissions rules = permissions(lookup.connection->id);
  co_return SchemaToolText::tableList(lookup.tables, rules.tableDefault, rules.tables);
}

WendriftKit::Task<QString> AssistantToolsService::describeTableTool(QStringList tables, QString tabID) {
  const SchemaLookup lookup = co_await schemaForTool(tabID);
  if (!lookup.connection) co_return lookup.message;
  const ConnectionPermissions rules = permissions(lookup.connection->id);
  co_return SchemaToolText::tableDescriptions(tables, lookup.tables, rules.tableDefault, rules.tables);
}

WendriftKit::Task<QString> AssistantToolsService::searchPartitionsTool(QString table, std::optional<QString> query, QString tabID) {
  const SchemaLookup lookup = co_await schemaForTool(tabID);
  if (!lookup.connection) co_return lookup.message;
  const ConnectionPermissions rules = permissions(lookup.connection->id);
  co_return SchemaToolText::partitionSearch(table, query, lookup.tables, rules.tableDefault, rules.tables);
}

}  // namespace Wendrift
