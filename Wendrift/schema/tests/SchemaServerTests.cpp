#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestServerConnection.h>

#include "database/service/ConnectionsService.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "schema/SchemaStore.h"
#include "schema/service/SchemaRefreshService.h"
#include "schema/views/SchemaBrowserRules.h"
#include "settings/SettingsService.h"
#include "store/Store.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using WendriftTest::ServerSession;

constexpr const char* kSchemaBrowserDatabase = "wendrift_schema_browser";

// The throwaway server's socket folder holds its TLS folder; the superuser logs in there.
WendriftTest::PostgresTestServer schemaAdmin(WendriftTest::PostgresTestServer server) {
  server.host =
      QFileInfo(QString::fromStdString(server.caFile)).dir().absolutePath().section(u'/', 0, -2).toStdString();
  server.scramUser = "wendrift_admin";
  server.scramPassword = "";
  server.database = "postgres";
  return server;
}

// A database of its own with names that quoting must keep whole, a table partitioned two levels
// deep with local indexes, and a schema `other` that the connection's setup puts first on the
// search_path.
class SchemaOnTheServer : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    WENDRIFT_REQUIRE_POSTGRES(found);
    server = found;
    admin = std::make_unique<ServerSession>(schemaAdmin(server), "disable");
    ASSERT_TRUE(admin->connected());
    admin->exec(std::string("DROP DATABASE IF EXISTS ") + kSchemaBrowserDatabase + " WITH (FORCE)");
    admin->exec(std::string("CREATE DATABASE ") + kSchemaBrowserDatabase + " OWNER " + server.scramUser);
    WendriftTest::PostgresTestServer own = server;
    own.database = kSchemaBrowserDatabase;
    owner = std::make_unique<ServerSession>(own);
    ASSERT_TRUE(owner->connected());
    owner->exec(R"SQL(
      CREATE SCHEMA other;
      CREATE TABLE other.t (id int);
      INSERT INTO other.t VALUES (999);
      CREATE TABLE t (id int PRIMARY KEY);
      INSERT INTO t VALUES (1);
      CREATE TABLE "Order Items" (id int, "Unit Price" numeric);
      INSERT INTO "Order Items" VALUES (1, 9.5);
      CREATE TABLE "a;b--" (x int);
      INSERT INTO "a;b--" VALUES (2);
      CREATE TABLE "x.y" (v int);
      INSERT INTO "x.y" VALUES (3);
      CREATE TABLE "order" (n int);
      INSERT INTO "order" VALUES (4);
      CREATE TABLE events (id int, at date, kind text) PARTITION BY RANGE (at);
      CREATE INDEX events_at_idx ON events (at);
      CREATE TABLE events_2024 PARTITION OF events FOR VALUES FROM ('2024-01-01') TO ('2025-01-01')
        PARTITION BY LIST (kind);
      CREATE TABLE events_2024_a PARTITION OF events_2024 FOR VALUES IN ('a');
      CREATE TABLE events_2024_b PARTITION OF events_2024 FOR VALUES IN ('b');
      CREATE INDEX events_2024_a_local ON events_2024_a (id);
      INSERT INTO events VALUES (5, '2024-03-01', 'a'), (6, '2024-04-01', 'b');
      ANALYZE;
    )SQL");
    makeModel(std::make_unique<Store>(storePath()));
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    model->analysisStore().setResultsDiskRoot(QString::fromStdString((dir / "engines").string()));
    connection = WendriftTest::testServerConnection(server);
    connection.database = kSchemaBrowserDatabase;
    connection.setupSQL = "SET search_path = other, public";
    model->connectionsService().connections.set({connection});
    ASSERT_FALSE(model->connectionsService().saveConnection(connection, QString::fromStdString(server.scramPassword),
                                                            std::nullopt));
    layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("s", TabKind::schema, connection.id)}}}, "p",
           {{"p", "s"}});
  }
  void TearDown() override {
    if (model) {
      for (const SessionTab& tab : model->tabs())
        EXPECT_TRUE(executor.runUntil([&] { return model->analysisStore().closeEngines(tab.id).isDone(); }, 60s));
    }
    owner.reset();
    ModelFixture::TearDown();
    if (admin) admin->exec(std::string("DROP DATABASE IF EXISTS ") + kSchemaBrowserDatabase + " WITH (FORCE)");
  }
  const SchemaTable* find(const QList<SchemaTable>& tables, const QString& name) {
    for (const SchemaTable& table : tables)
      if (table.name == name) return &table;
    return nullptr;
  }

  WendriftTest::PostgresTestServer server;
  std::unique_ptr<ServerSession> admin;
  std::unique_ptr<ServerSession> owner;
  Connection connection;
};

TEST_F(SchemaOnTheServer, LoadPersistReopenAndQueryEveryTable) {
  SchemaStore& store = model->schemaStore();
  store.loadSchema(connection, false);
  ASSERT_TRUE(executor.runUntil([&] { return !store.schemaLoading->contains(connection.id); }, 120s));
  ASSERT_FALSE(store.schemaErrors->contains(connection.id)) << store.schemaErrors->value(connection.id).toStdString();
  const QList<SchemaTable> tables = store.schemaByConnection()->value(connection.id);
  for (const char* name : {"t", "Order Items", "a;b--", "x.y", "order", "events"})
    EXPECT_TRUE(find(tables, QString::fromUtf8(name))) << name;
  const SchemaTable* events = find(tables, "events");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->partitionStrategy, "RANGE");
  ASSERT_EQ(events->partitions.size(), 1);
  ASSERT_EQ(events->partitions[0].children.size(), 2);
  const SchemaPartition& a = events->partitions[0].children[0].name == "events_2024_a"
                                 ? events->partitions[0].children[0]
                                 : events->partitions[0].children[1];
  EXPECT_EQ(a.localIndexes.size(), 1);
  const SchemaRules::SchemaSearchIndex index = SchemaRules::buildSchemaSearchIndex(connection.id, tables);
  const auto unit = SchemaRules::matchTables(tables, index, SchemaRules::filterText("unit"));
  ASSERT_EQ(unit.size(), 1);
  EXPECT_EQ(tables[unit[0]].name, "Order Items");
  EXPECT_EQ(SchemaRules::visibleColumns(tables[unit[0]], index, SchemaRules::filterText("unit")),
            (QList<qsizetype>{1}));

  // Persisted with its refresh time; a reopened store reads the same snapshot.
  ASSERT_TRUE(executor.runUntil([&] { return !model->store()->hasPending(); }, 60s));
  {
    Store reopened(storePath());
    const LoadedState loaded = reopened.load(false);
    EXPECT_EQ(loaded.schemaByConnection.value(connection.id), tables);
    EXPECT_EQ(loaded.schemaRefreshTimes.value(connection.id), store.schemaRefreshTimes->value(connection.id));
  }

  // Each table's query, run through the query tab with `other` first on the search_path, reads
  // the public table.
  struct Expect {
    const char* table;
    QStringList firstRow;
  };
  for (const Expect& e : {Expect{"t", {"1"}}, Expect{"Order Items", {"1", "9.5"}}, Expect{"a;b--", {"2"}},
                          Expect{"x.y", {"3"}}, Expect{"order", {"4"}}}) {
    SCOPED_TRACE(e.table);
    const SchemaTable* table = find(tables, QString::fromUtf8(e.table));
    ASSERT_TRUE(table);
    const QString sql = SchemaRules::queryText(table->name, SchemaRules::columnNames(*table));
    model->createQueryTab(table->name, sql, false);
    const auto tabID = model->activeTabID();
    ASSERT_TRUE(tabID);
    ASSERT_EQ(model->connection(*tabID)->id, connection.id);
    model->runQuery(*tabID);
    const QString cell = model->documentStore().cells(*tabID).first().id;
    ASSERT_TRUE(executor.runUntil(
        [&] {
          const auto output = model->documentStore().runs().cellOutput(cell);
          return output && !output->running && model->documentStore().runs().sessionsForTab(*tabID).isEmpty();
        },
        120s));
    const auto output = model->documentStore().runs().cellOutput(cell);
    ASSERT_FALSE(output->isError) << output->message.value_or("").toStdString();
    ASSERT_FALSE(output->statements.isEmpty());
    const StatementResult& statement = output->statements.first();
    ASSERT_FALSE(statement.isError) << statement.message.value_or("").toStdString();
    ASSERT_TRUE(statement.result);
    EXPECT_EQ(statement.result->totalRows.value_or(statement.result->rows.size()), 1);
    QList<QStringList> rows = statement.result->rows;
    if (rows.isEmpty() && statement.tableName) {
      // The rows stream into the tab's results engine; read them back from there.
      const auto engine = model->analysisStore().analysisEngineByTab().value(*tabID);
      ASSERT_TRUE(engine);
      const auto page = engine->fetchPage(*statement.tableName, 0, 10, std::nullopt, std::nullopt);
      ASSERT_TRUE(executor.runUntil([&] { return page.isDone(); }, 60s));
      rows = page.result();
    }
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0], e.firstRow);
  }
}

}  // namespace
}  // namespace Wendrift
