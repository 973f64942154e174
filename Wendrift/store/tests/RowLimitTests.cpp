// The CHECK limits of the store's tables: a text of exactly the limit in characters is stored
// (characters as the database counts them, so a character outside the BMP counts once), one
// character more is refused, and a row built from a model value over the limit always passes.
#include <gtest/gtest.h>

#include "RowTestSupport.h"
#include "store/CellContentRow.h"
#include "store/ChatMessageRow.h"
#include "store/ChatRow.h"
#include "store/ConnectionRow.h"
#include "store/DocumentRow.h"
#include "store/DocumentVersionRow.h"
#include "store/ProfileRow.h"
#include "store/TabRow.h"

namespace Wendrift {
namespace {

using RowTest::expectCheckFailure;
using RowTest::openStore;
using RowTest::utc;

const QString kEmoji = QStringLiteral("\U0001F600");

const QDateTime kTime = utc("2024-01-01T00:00:00.000Z");

// One limited column: the row with `text` in it as stored directly, and as built from a model value.
struct LimitCase {
  const char* column;
  qsizetype limit;
  std::function<void(SQLite::Database&, const QString&)> writeRow;
  std::function<void(SQLite::Database&, const QString&)> writeBuilt;
};

template <class Row>
void save(SQLite::Database& db, const Row& row) {
  Records::save(db, row);
}

// The case of a connection text: stored straight into the row's `column`, or put into the
// connection's `field` and built.
LimitCase connectionCase(const char* name, qsizetype limit, QString ConnectionRow::*column,
                         QString Connection::*field) {
  return {name, limit,
          [=](SQLite::Database& db, const QString& text) {
            ConnectionRow row = ConnectionRow::make(Connection{"c1", "Local"}, 0, std::nullopt);
            row.*column = text;
            save(db, row);
          },
          [=](SQLite::Database& db, const QString& text) {
            Connection connection{"c1", "Local"};
            connection.*field = text;
            save(db, ConnectionRow::make(connection, 0, std::nullopt));
          }};
}

QList<LimitCase> limitCases() {
  const auto chat = [](const QString& title) {
    return WendriftAI::Chat{"c1", "t1", title, "x", {}, {}, 0, kTime, kTime};
  };
  const auto message = [](const QString& text) {
    WendriftAI::ChatMessage m;
    m.id = "m1";
    m.chatID = "c1";
    m.text = text;
    m.createdAt = kTime;
    return m;
  };
  const auto version = [](const QString& text) {
    DocumentVersion v;
    v.id = "v1";
    v.message = text;
    return v;
  };
  return {
      {"profile.name", 128,
       [](auto& db, const QString& t) {
         save(db, ProfileRow{"p1", t});
       },
       [](auto& db, const QString& t) {
         save(db, ProfileRow::make(Profile{"p1", t}, std::nullopt, 0, std::nullopt));
       }},
      {"tab.title", 256,
       [](auto& db, const QString& t) {
         save(db, TabRow{"t1", "p1", "query", t});
       },
       [](auto& db, const QString& t) {
         save(db, TabRow::make(SessionTab{"t1", TabKind::query, t}, "p1", 0, "", std::nullopt));
       }},
      {"tab.notebookSetup", 100000,
       [](auto& db, const QString& t) {
         save(db, TabRow{"t1", "p1", "notebook", "", "", 0, false, t});
       },
       [](auto& db, const QString& t) {
         save(db, TabRow::make(SessionTab{"t1"}, "p1", 0, t, std::nullopt));
       }},
      connectionCase("connection.name", 256, &ConnectionRow::name, &Connection::name),
      connectionCase("connection.host", 512, &ConnectionRow::host, &Connection::host),
      connectionCase("connection.database", 256, &ConnectionRow::database, &Connection::database),
      connectionCase("connection.port", 8, &ConnectionRow::port, &Connection::port),
      connectionCase("connection.user", 256, &ConnectionRow::user, &Connection::user),
      connectionCase("connection.setupSQL", 100000, &ConnectionRow::setupSQL, &Connection::setupSQL),
      {"chat.title", 512,
       [](auto& db, const QString& t) {
         save(db, ChatRow{"c1", "t1", t, "x", {}, 0, kTime, kTime});
       },
       [chat](auto& db, const QString& t) { save(db, ChatRow::make(chat(t))); }},
      {"chat.modelID", 256,
       [](auto& db, const QString& t) {
         save(db, ChatRow{"c1", "t1", "Chat", "x", t, 0, kTime, kTime});
       },
       [chat](auto& db, const QString& t) {
         auto c = chat("Chat");
         c.modelID = t;
         save(db, ChatRow::make(c));
       }},
      {"chat.reasoning", 256,
       [](auto& db, const QString& t) {
         save(db, ChatRow{"c1", "t1", "Chat", "x", {}, 0, kTime, kTime, t});
       },
       [chat](auto& db, const QString& t) {
         auto c = chat("Chat");
         c.reasoning = WendriftAI::ChatReasoning{true, t};
         save(db, ChatRow::make(c));
       }},
      {"chatMessage.text", 5000000,
       [message](auto& db, const QString& t) {
         auto row = ChatMessageRow::make(message(""));
         row.text = t;
         save(db, row);
       },
       [message](auto& db, const QString& t) { save(db, ChatMessageRow::make(message(t))); }},
      {"documentVersion.message", 4096,
       [version](auto& db, const QString& t) {
         auto row = DocumentVersionRow::make(version(""), "t1");
         row.message = t;
         save(db, row);
       },
       [version](auto& db, const QString& t) { save(db, DocumentVersionRow::make(version(t), "t1")); }},
      {"cellContent.source", 1000000,
       [](auto& db, const QString& t) {
         save(db, CellContentRow{"c1", "t1", t});
       },
       [](auto& db, const QString& t) { save(db, CellContentRow::make("c1", "t1", t)); }},
  };
}

TEST(RowLimits, EachLimitedColumnTakesItsLimitRefusesOneMoreAndBuiltRowsAlwaysFit) {
  for (const LimitCase& c : limitCases()) {
    SCOPED_TRACE(c.column);
    auto db = openStore();
    c.writeRow(*db, kEmoji.repeated(c.limit));
    expectCheckFailure([&] { c.writeRow(*db, QString(c.limit + 1, QChar(u'x'))); });
    c.writeBuilt(*db, QString(c.limit + 1, QChar(u'x')));
    c.writeBuilt(*db, "x" + kEmoji.repeated(c.limit));
  }
}

TEST(RowLimits, AnOverLongStructureFailsItsWriteRatherThanBeingCut) {
  auto db = openStore();
  Records::save(*db, DocumentRow{"t1", kEmoji.repeated(DocumentRow::kStructureJSONLimit)});
  DocumentStructure structure;
  structure.parameters.append(
      ParamStub{"p", "big", "text", {QString(DocumentRow::kStructureJSONLimit, QChar(u'v'))}});
  const DocumentRow row = DocumentRow::make("t1", structure);
  EXPECT_GT(row.structureJSON.size(), DocumentRow::kStructureJSONLimit);
  expectCheckFailure([&] { Records::save(*db, row); });
  EXPECT_EQ(Records::fetchAll<DocumentRow>(*db).value(0).structureJSON.size(),
            2 * DocumentRow::kStructureJSONLimit);
}

}  // namespace
}  // namespace Wendrift
