#include <gtest/gtest.h>

#include <QObject>

#include "schema/SchemaStore.h"

namespace Wendrift {
namespace {

SchemaTable table(const char* name) {
  SchemaTable t;
  t.name = QString::fromLatin1(name);
  return t;
}

TEST(SchemaStore, EveryAssignmentRaisesTheStampButOnlyAChangeNotifies) {
  SchemaStore store;
  QObject context;
  int notices = 0;
  store.subscribeSchemaByConnection(&context, [&] { ++notices; });
  const QHash<QString, QList<SchemaTable>> cache{{"a", {table("users")}}};
  store.setSchemaByConnection(cache);
  store.setSchemaByConnection(cache);
  EXPECT_EQ(store.schemaStamp(), 2);
  EXPECT_EQ(notices, 1);
}

TEST(SchemaStore, TheDeferredCachesFillOnlyConnectionsWithoutAnEntry) {
  SchemaStore store;
  QObject context;
  int notices = 0;
  store.setSchemaByConnection({{"loaded", {}}});
  store.subscribeSchemaByConnection(&context, [&] { ++notices; });
  const auto before = store.schemaStamp();
  store.fillMissingSchemas({{"loaded", {table("stale")}}, {"b", {table("orders")}}, {"c", {}}});
  EXPECT_EQ(store.schemaStamp() - before, 2);
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(store.schemaByConnection()->value("loaded").isEmpty());
  EXPECT_EQ(store.schemaByConnection()->value("b"), QList<SchemaTable>{table("orders")});
  EXPECT_TRUE(store.schemaByConnection()->contains("c"));
}

}  // namespace
}  // namespace Wendrift
