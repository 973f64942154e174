#include <gtest/gtest.h>

#include <QLocale>

#include "query/SchemaToolText.h"

namespace Wendrift {
namespace {

using P = ToolPermission;

SchemaTable table(const QString& name, std::int64_t rows = 10) {
  SchemaTable t;
  t.name = name;
  t.rowCount = rows;
  return t;
}

SchemaPartition partition(const QString& name, const QString& bound, QList<SchemaPartition> children = {}) {
  SchemaPartition p;
  p.name = name;
  p.bound = bound;
  p.rowCount = 5;
  p.children = std::move(children);
  if (!p.children.isEmpty()) p.subStrategy = "LIST";
  return p;
}

class SchemaToolTexts : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale::c()); }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(SchemaToolTexts, TableLinesAndPermissions) {
  SchemaTable orders = table("orders", 1200);
  orders.columns = {SchemaColumn{"id", "int4", true, false, false, {}, {}}};
  orders.size = SchemaSize{1500, 500, 0};
  orders.foreignKeys = {{"customer_id", "customers", "id"}, {"shipper_id", "customers", "id"}, {"item", "items", "id"}};
  const SchemaTable empty = table("empty", 0);
  EXPECT_EQ(SchemaToolText::tableLine(orders), "orders (~1200 rows, 1 cols, 2.00 kB) → customers, items");
  EXPECT_EQ(SchemaToolText::tableLine(empty), "empty (~0 rows, 0 cols)");
  const QList<SchemaTable> tables{orders, empty};
  EXPECT_EQ(SchemaToolText::tableList(tables, P::deny, {{"empty", {P::automatic}}}), "empty (~0 rows, 0 cols)");
  EXPECT_EQ(SchemaToolText::tableList(tables, P::deny, {}), "No accessible tables in the public schema.");
  EXPECT_EQ(SchemaToolText::tableList(tables, P::ask, {{"orders", {std::nullopt}}}).count('\n'), 1);
}

TEST_F(SchemaToolTexts, Descriptions) {
  SchemaTable t = table("users", 3);
  t.comment = "people";
  t.size = SchemaSize{2000, 0, 1000};
  t.columns = {SchemaColumn{"id", "int8", true, false, false, "nextval('s')", {}},
               SchemaColumn{"org", "int4", false, true, true, {}, "owner"}};
  t.foreignKeys = {{"org", "orgs", "id"}, {"org", "teams", "id"}};
  t.indexes = {SchemaIndex{"users_pkey", "id", true, true, {}}, SchemaIndex{"users_org", "org", false, false, {}}};
  EXPECT_EQ(SchemaToolText::tableDescription(t),
            "users (~3 rows)\n  comment: people\n  size: 3.00 kB (table 2.00 kB, toast 1.00 kB)\n"
            "  id int8  NOT NULL  PK  DEFAULT nextval('s')\n  org int4  FK → orgs.id  — owner\n"
            "  indexes:\n    users_pkey (id) UNIQUE\n    users_org (org)");
  EXPECT_EQ(SchemaToolText::tableDescriptions({"secret", "users2"}, {t}, P::ask, {{"secret", {P::deny}}}),
            "secret: access to this table is turned off.\n\nusers2: no such table in the public schema.");
  EXPECT_EQ(SchemaToolText::tableDescriptions({}, {t}, P::ask, {}), "Specify one or more table names to describe.");

  for (const int count : {10, 11, 12}) {
    SchemaTable parted = table("events");
    parted.partitionStrategy = "RANGE";
    parted.partitionKey = "RANGE (at)";
    for (int i = 0; i < count; ++i) parted.partitions.append(partition(QStringLiteral("p%1").arg(i), "b"));
    const QString text = SchemaToolText::tableDescription(parted);
    SCOPED_TRACE(count);
    EXPECT_TRUE(text.contains("\n  partitioned by RANGE (at):\n    p0  b  ~5 rows\n"));
    EXPECT_EQ(text.count("\n    p"), 10);
    const QString closing =
        count == 10 ? QString()
                    : QStringLiteral("\n    …and %1 more top-level partition%2 — use search_partitions(table: \"events\")")
                          .arg(count - 10)
                          .arg(count == 11 ? "" : "s");
    EXPECT_EQ(text.contains("…and"), count > 10);
    EXPECT_TRUE(text.endsWith(closing)) << text.toStdString();
  }
}

TEST_F(SchemaToolTexts, PartitionSearch) {
  SchemaTable parted = table("events");
  parted.partitionStrategy = "RANGE";
  for (int i = 0; i < 24; ++i) parted.partitions.append(partition(QStringLiteral("y%1").arg(2000 + i), "FROM x"));
  parted.partitions.append(partition("y2024", "FROM ('2024')", {partition("y2024_eu", "IN ('eu')")}));
  const QList<SchemaTable> tables{parted, table("plain")};
  EXPECT_EQ(SchemaToolText::partitionSearch("plain", std::nullopt, tables, P::ask, {}), "plain is not a partitioned table.");
  EXPECT_EQ(SchemaToolText::partitionSearch("nope", std::nullopt, tables, P::ask, {}), "nope: no such table in the public schema.");
  EXPECT_EQ(SchemaToolText::partitionSearch("events", "zz", tables, P::ask, {}), "events: no partitions match \"zz\" (26 total).");
  EXPECT_EQ(SchemaToolText::partitionSearch("events", "EU", tables, P::ask, {}),
            "events: 1 partition match \"EU\":\n  y2024 › y2024_eu  IN ('eu')  ~5 rows");
  const QString all = SchemaToolText::partitionSearch("events", "   ", tables, P::ask, {});
  EXPECT_TRUE(all.startsWith("events: 26 partitions (showing 10, 16 not shown — refine your query):\n")) << all.toStdString();
  EXPECT_EQ(all.count('\n'), 10);
  EXPECT_EQ(SchemaToolText::partitionSearch("events", "2024", tables, P::ask, {}),
            "events: 2 partitions match \"2024\":\n  y2024  FROM ('2024')  ~5 rows  (subpartitioned: LIST)\n"
            "  y2024 › y2024_eu  IN ('eu')  ~5 rows");
}

}  // namespace
}  // namespace Wendrift
