// The shared row mechanism: value storage, decoding by column name and by position, the save
// rule, the record-layer operations and the builder companions, over a real store file.
#include <gtest/gtest.h>

#include "RowTestSupport.h"
#include "store/ChatRow.h"
#include "store/MetaRow.h"
#include "store/ProfileRow.h"
#include "store/SchemaIndexRow.h"
#include "store/TabRow.h"

namespace Wendrift {
namespace {

using RowTest::openStore;
using RowTest::scalar;
using RowTest::utc;

TabRow sampleTab(const QString& id, std::int64_t position = 0) {
  return TabRow{id, "p1", "notebook", "Title " + id, "c1", position, true, "SET x = 1;", std::nullopt};
}

TEST(RowCoding, MetaRowSavesByKeyAndRefusesAPlainInsertOfAStoredKey) {
  auto db = openStore();
  Records::save(*db, MetaRow{"theme", "dark"});
  Records::save(*db, MetaRow{"theme", "light"});
  Records::save(*db, MetaRow{"activeChat:t1", "c9"});
  EXPECT_EQ(Records::fetchAll<MetaRow>(*db, {{"key"}}),
            (QList<MetaRow>{{"activeChat:t1", "c9"}, {"theme", "light"}}));
  EXPECT_THROW(Records::insert(*db, MetaRow{"theme", "again"}), SQLite::Exception);
  EXPECT_EQ(Records::fetchAll<MetaRow>(*db).size(), 2);
}

TEST(RowCoding, InsertingAStoredKeyReplacesTheRowWhereTheKeyIsOnConflictReplace) {
  auto db = openStore();
  Records::insert(*db, sampleTab("t1"));
  TabRow changed = sampleTab("t1");
  changed.title = "Renamed";
  Records::insert(*db, changed);
  EXPECT_EQ(Records::fetchAll<TabRow>(*db), QList<TabRow>{changed});
}

TEST(RowCoding, DecodingByNameTakesOptionalsAsAbsentAndRequiresRequiredColumns) {
  auto db = openStore();
  Records::insert(*db, ProfileRow{"p1", "Work", 0xFFFFFF, "c1", std::nullopt, 3, 1700000000.5, std::nullopt});

  // Only some columns selected, in another order, with a column of no field.
  const auto partial =
      Records::fetchRows(*db, R"(SELECT 42 AS "extra", "position", "accentHex", "name", "id" FROM profile)");
  const auto profile = decodeRow<ProfileRow>(partial.front());
  EXPECT_EQ(profile,
            (ProfileRow{"p1", "Work", 0xFFFFFF, std::nullopt, std::nullopt, 3, std::nullopt, std::nullopt}));

  struct Case {
    const char* name;
    const char* sql;
  };
  const Case failing[] = {
      {"required column missing", R"(SELECT "id", "accentHex", "position" FROM profile)"},
      {"required column NULL", R"(SELECT "id", NULL AS "name", "accentHex", "position" FROM profile)"},
      {"integer held as text", R"(SELECT "id", "name", 'many' AS "accentHex", "position" FROM profile)"},
      {"name differs in case", R"(SELECT "id", "name" AS "Name", "accentHex", "position" FROM profile)"},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decodeRow<ProfileRow>(Records::fetchRows(*db, c.sql).front()), RowDecodingError);
  }
}

TEST(RowCoding, AFailingRowFailsTheWholeFetch) {
  auto db = openStore();
  Records::insert(*db, SchemaIndexRow{"c1", "t", "i1", "a", false, false, 0});
  db->exec(
      R"(INSERT INTO schemaIndex (connectionName, tableName, name, columns, "unique", "primary", position))"
      R"( VALUES ('c1', 't', 'i2', 'b', 'yes', 0, 1))");
  EXPECT_THROW(Records::fetchAll<SchemaIndexRow>(*db, {{"position"}}), RowDecodingError);
}

TEST(RowCoding, CodingKeysMatchColumnNamesExactlyInFieldOrder) {
  QStringList names;
  for (const auto& key : TabRow::CodingKeys::allKeys()) names.append(key.stringValue());
  EXPECT_EQ(names, (QStringList{"id", "profileID", "kind", "title", "connectionName", "position",
                                "assistantOpen", "notebookSetup", "deletedAt"}));
  ASSERT_TRUE(TabRow::CodingKeys::fromString(u"notebookSetup"));
  EXPECT_EQ(TabRow::CodingKeys::fromString(u"notebookSetup")->fieldIndex(), 7u);
  EXPECT_FALSE(TabRow::CodingKeys::fromString(u"NotebookSetup"));
  EXPECT_FALSE(TabRow::CodingKeys::fromString(u"viewMode"));
  EXPECT_FALSE(TabRow::CodingKeys::fromString(u""));
}

TEST(RowCoding, BooleansAndDatesAreStoredInTheirTextAndIntegerForms) {
  auto db = openStore();
  const QDateTime created = utc("2024-03-01T09:05:07.042Z");
  Records::insert(*db,
                  ChatRow{"c1", "t1", "Chat", "x", std::nullopt, 7, created, created.addMSecs(1), "e=1"});
  Records::insert(*db, sampleTab("t1"));
  TabRow closed = sampleTab("t2", 1);
  closed.assistantOpen = false;
  Records::insert(*db, closed);

  EXPECT_EQ(scalar(*db, "SELECT createdAt FROM chat"), DatabaseValue(QString("2024-03-01 09:05:07.042")));
  EXPECT_EQ(scalar(*db, "SELECT updatedAt FROM chat"), DatabaseValue(QString("2024-03-01 09:05:07.043")));
  EXPECT_EQ(scalar(*db, "SELECT typeof(modelID) FROM chat"), DatabaseValue(QString("null")));
  EXPECT_EQ(
      scalar(*db, "SELECT group_concat(assistantOpen) FROM (SELECT assistantOpen FROM tab ORDER BY id)"),
      DatabaseValue(QString("1,0")));
  const auto chats = Records::fetchAll<ChatRow>(*db);
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats[0].createdAt, created);
  EXPECT_EQ(chats[0].createdAt.toMSecsSinceEpoch(), created.toMSecsSinceEpoch());
}

TEST(RowCoding, AnInvalidDateIsRefusedWhenWrittenInsteadOfStoredUnreadable) {
  auto db = openStore();
  EXPECT_THROW(
      Records::insert(*db, ChatRow{"c1", "t1", "Chat", "x", std::nullopt, 0, QDateTime(), QDateTime()}),
      SQLite::Exception);
  EXPECT_TRUE(Records::fetchAll<ChatRow>(*db).isEmpty());
}

TEST(RowCoding, DateTextsReadAsUTCOrNotAtAll) {
  struct Case {
    const char* text;
    const char* expected;  // ISO form, or null when the text is no date
  };
  const Case cases[] = {
      {"2024-03-01 09:05:07.042", "2024-03-01T09:05:07.042Z"},
      {"2024-03-01T09:05:07.042", "2024-03-01T09:05:07.042Z"},
      {"2024-03-01 09:05:07", "2024-03-01T09:05:07.000Z"},
      {"2024-03-01 09:05", "2024-03-01T09:05:00.000Z"},
      {"2024-03-01 09:05:07.5", "2024-03-01T09:05:07.500Z"},
      {"2024-03-01 09:05:07.123456", "2024-03-01T09:05:07.123Z"},
      {"1969-12-31 23:59:59.999", "1969-12-31T23:59:59.999Z"},
      {"2024-02-30 10:00:00", nullptr},
      {"2024-03-01 09:05:07.", nullptr},
      {"2024-03-01 09:05:07Z", nullptr},
      {"2024-03-01", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto date = dateFromDatabaseText(QString::fromLatin1(c.text));
    if (c.expected) {
      ASSERT_TRUE(date);
      EXPECT_EQ(*date, utc(c.expected));
    } else {
      EXPECT_FALSE(date);
    }
  }
  EXPECT_EQ(databaseDateText(QDateTime(QDate(2024, 3, 1), QTime(10, 5, 7, 42), QTimeZone(3600))),
            "2024-03-01 09:05:07.042");
}

TEST(RowCoding, SavingUpdatesAllMappedColumnsClearsAbsentOptionalsAndKeepsUnmappedColumns) {
  auto db = openStore();
  TabRow tab = sampleTab("t1");
  tab.deletedAt = 1700000000.25;
  Records::save(*db, tab);
  db->exec("UPDATE tab SET viewMode = 1");

  tab.title = "Second";
  tab.deletedAt.reset();
  Records::save(*db, tab);
  EXPECT_EQ(Records::fetchAll<TabRow>(*db), QList<TabRow>{tab});
  EXPECT_EQ(scalar(*db, "SELECT typeof(deletedAt) || viewMode FROM tab"), DatabaseValue(QString("null1")));

  // A plain insert of the stored id replaces the row, so the unmapped column falls back to 0.
  Records::insert(*db, tab);
  EXPECT_EQ(scalar(*db, "SELECT viewMode FROM tab"), DatabaseValue(std::int64_t{0}));
  // A new row inserted through the row type gets the column's default.
  Records::save(*db, sampleTab("t2", 1));
  EXPECT_EQ(scalar(*db, "SELECT viewMode FROM tab WHERE id = 't2'"), DatabaseValue(std::int64_t{0}));
}

TEST(RowCoding, FetchOrdersAndDeletesByKeyByValueAndByLists) {
  auto db = openStore();
  QList<DatabaseValue> ids;
  for (int i = 0; i < 1200; ++i) {
    Records::insert(*db, sampleTab(QString("t%1").arg(i, 4, 10, QChar('0')), 1199 - i));
    if (i % 2 == 0) ids.append(QString("t%1").arg(i, 4, 10, QChar('0')));
  }
  const auto ordered = Records::fetchAll<TabRow>(*db, {{"position", true}});
  EXPECT_EQ(ordered.front().id, "t0000");
  EXPECT_EQ(ordered.back().id, "t1199");

  EXPECT_EQ(Records::deleteWhereIn<TabRow>(*db, "id", ids), 600);
  EXPECT_TRUE(Records::deleteByPrimaryKey<TabRow>(*db, {QString("t0001")}));
  EXPECT_FALSE(Records::deleteByPrimaryKey<TabRow>(*db, {QString("t0001")}));
  EXPECT_EQ(Records::deleteWhere<TabRow>(*db, "profileID", QString("p1")), 599);
  EXPECT_TRUE(Records::fetchAll<TabRow>(*db).isEmpty());
}

TEST(RowCoding, BuilderColumnsDescribeEveryFieldInOrderWithoutDefaults) {
  EXPECT_EQ(TabRow::TableColumns::count, 9u);
  EXPECT_EQ(TabRow::TableColumns::columnListSQL(),
            R"("tab"."id", "tab"."profileID", "tab"."kind", "tab"."title", "tab"."connectionName", )"
            R"("tab"."position", "tab"."assistantOpen", "tab"."notebookSetup", "tab"."deletedAt")");
  const auto columns = TabRow::TableColumns::allColumns();
  EXPECT_EQ(columns, TabRow::TableColumns::writableColumns());
  EXPECT_EQ(columns.front(), (TableColumn{"id", ColumnValueType::text, false}));
  EXPECT_EQ(columns[6], (TableColumn{"assistantOpen", ColumnValueType::boolean, false}));
  EXPECT_EQ(columns.back(), (TableColumn{"deletedAt", ColumnValueType::real, true}));
  EXPECT_EQ(TabRow::Draft::TableColumns::allColumns().front(),
            (TableColumn{"id", ColumnValueType::text, true}));
  EXPECT_EQ(ChatRow::TableColumns::allColumns()[6], (TableColumn{"createdAt", ColumnValueType::date, false}));
  EXPECT_EQ(quotedIdentifier(R"(odd"name)"), R"("odd""name")");
}

TEST(RowCoding, DraftsCopyEveryFieldAndMayLackTheirId) {
  const TabRow tab = sampleTab("t1");
  const auto draft = TabRow::Draft::from(tab);
  EXPECT_EQ(draft.id, std::optional<QString>("t1"));
  QList<DatabaseValue> values;
  for (std::size_t i = 0; i < kFieldCount<TabRow>; ++i) {
    EXPECT_EQ(encodeRow(draft)[i].value, encodeRow(tab)[i].value) << encodeRow(tab)[i].name;
    values.append(encodeRow(tab)[i].value);
  }
  EXPECT_EQ(decodeByPosition<TabRow::Draft>(values), draft);
  values[0] = std::monostate{};
  EXPECT_EQ(decodeByPosition<TabRow::Draft>(values).id, std::nullopt);
  EXPECT_THROW(decodeByPosition<TabRow>(values), MissingRequiredColumnError);
}

TEST(RowCoding, SelectionsDecodeByPositionFromAnyExpressions) {
  auto db = openStore();
  Records::insert(*db, sampleTab("t1"));
  Records::insert(*db,
                  ProfileRow{"p1", "Work", 1, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt});

  EXPECT_EQ(Records::fetchSelection(*db, TabRow::Selection{}), QList<TabRow>{sampleTab("t1")});

  // Columns of a joined table in place of the tab's own title.
  TabRow::Selection joined;
  joined.allColumns[3] = R"("profile"."name")";
  const auto rows =
      Records::fetchSelection(*db, joined, R"(JOIN "profile" ON "profile"."id" = "tab"."profileID")");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].title, "Work");

  // A required column that comes back NULL fails with the builder's error, after every value is read.
  TabRow::Selection nullTitle;
  nullTitle.allColumns[3] = "NULL";
  EXPECT_THROW(Records::fetchSelection(*db, nullTitle), MissingRequiredColumnError);
  nullTitle.allColumns[5] = "'first'";
  try {
    Records::fetchSelection(*db, nullTitle);
    ADD_FAILURE() << "a text position was read";
  } catch (const RowDecodingError& e) {
    EXPECT_EQ(e.column(), "position");
  }
}

}  // namespace
}  // namespace Wendrift
