// The rows' builders from model values and their readings back: clipping at the limits, the
// stored words of enumerations and how unknown words read, JSON columns that cannot be read, and
// the permission and schema-cache folds, each through a real store file where storage matters.
#include <gtest/gtest.h>

#include "RowTestSupport.h"
#include "store/CellContentRow.h"
#include "store/ChatMessageRow.h"
#include "store/ChatRow.h"
#include "store/ConnectionRow.h"
#include "store/DocumentRow.h"
#include "store/DocumentVersionRow.h"
#include "store/EventRow.h"
#include "store/NotebookCellRow.h"
#include "store/NotificationRow.h"
#include "store/ParameterRow.h"
#include "store/PermissionRow.h"
#include "store/ProfileRow.h"
#include "store/SchemaCacheRows.h"
#include "store/TabRow.h"

#include <limits>

namespace Wendrift {
namespace {

using RowTest::openStore;
using RowTest::scalar;
using RowTest::utc;
using WendriftAI::Chat;
using WendriftAI::ChatItemKind;
using WendriftAI::ChatMessage;
using WendriftAI::ChatReasoning;
using WendriftAI::ChatRole;
using WendriftAI::SystemAction;

const QString kEmoji = QStringLiteral("\U0001F600");  // two UTF-16 units
const QString kFamily =
    QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character, 8 units

// The clipping every limited text goes through: {name, text, expected} for a limit of 8.
struct ClipCase {
  const char* name;
  QString text;
  QString expected;
};
QList<ClipCase> clipCases() {
  return {
      {"within the limit", "abcdefgh", "abcdefgh"},
      {"one unit over", "abcdefghi", "abcdefgh"},
      {"surrogate pair across the limit", "abcdefg" + kEmoji, "abcdefg"},
      {"cluster across the limit", "ab" + kFamily, "ab"},
      {"cluster within the limit", kFamily, kFamily},
      {"combining mark kept with its letter", "abcdef" + QStringLiteral("e\u0301x"),
       "abcdef" + QStringLiteral("e\u0301")},
  };
}

// The text a connection row gets in `out` for a connection whose `in` holds the given text.
std::function<QString(const QString&)> connectionText(QString Connection::*in, QString ConnectionRow::*out) {
  return [=](const QString& text) {
    Connection connection;
    connection.*in = text;
    return ConnectionRow::make(connection, 0, std::nullopt).*out;
  };
}

TEST(RowModel, EveryBuilderClipsItsLimitedTextsOnWholeCharacters) {
  // Each builder with its limit scaled down: the text is padded so that the case lands on the limit.
  struct Builder {
    const char* name;
    qsizetype limit;
    std::function<QString(const QString&)> build;
  };
  const Builder builders[] = {
      {"profile name", ProfileRow::kNameLimit,
       [](const QString& t) {
         return ProfileRow::make(Profile{"p", t}, std::nullopt, 0, std::nullopt).name;
       }},
      {"tab title", TabRow::kTitleLimit,
       [](const QString& t) {
         return TabRow::make(SessionTab{"t", TabKind::query, t}, "p", 0, "", std::nullopt).title;
       }},
      {"notebook setup", TabRow::kNotebookSetupLimit,
       [](const QString& t) { return TabRow::make(SessionTab{"t"}, "p", 0, t, std::nullopt).notebookSetup; }},
      {"connection name", ConnectionRow::kNameLimit, connectionText(&Connection::name, &ConnectionRow::name)},
      {"connection host", ConnectionRow::kHostLimit, connectionText(&Connection::host, &ConnectionRow::host)},
      {"connection database", ConnectionRow::kDatabaseLimit,
       connectionText(&Connection::database, &ConnectionRow::database)},
      {"connection port", ConnectionRow::kPortLimit, connectionText(&Connection::port, &ConnectionRow::port)},
      {"connection user", ConnectionRow::kUserLimit, connectionText(&Connection::user, &ConnectionRow::user)},
      {"connection setup", ConnectionRow::kSetupSQLLimit,
       connectionText(&Connection::setupSQL, &ConnectionRow::setupSQL)},
      {"chat title", ChatRow::kTitleLimit,
       [](const QString& t) {
         return ChatRow::make(Chat{"c", "t", t}).title;
       }},
      {"chat model", ChatRow::kModelIDLimit,
       [](const QString& t) {
         Chat chat;
         chat.modelID = t;
         return *ChatRow::make(chat).modelID;
       }},
      {"message text", ChatMessageRow::kTextLimit,
       [](const QString& t) {
         ChatMessage message;
         message.text = t;
         return ChatMessageRow::make(message).text;
       }},
      {"version message", DocumentVersionRow::kMessageLimit,
       [](const QString& t) {
         DocumentVersion version;
         version.message = t;
         return DocumentVersionRow::make(version, "t").message;
       }},
      {"cell source", CellContentRow::kSourceLimit,
       [](const QString& t) { return CellContentRow::make("c", "d", t).source; }},
  };
  for (const Builder& builder : builders) {
    const QString pad = QString(builder.limit - 8, QChar(u'.'));
    for (const ClipCase& c : clipCases()) {
      SCOPED_TRACE(std::string(builder.name) + ": " + c.name);
      EXPECT_EQ(builder.build(pad + c.text), pad + c.expected);
    }
  }
}

TEST(RowModel, ProfilesKeepTheirAccentAndTimes) {
  auto db = openStore();
  const Profile profile{"p1", "Work", 0xFFFFFF, "c1", utc("2024-02-03T04:05:06.789Z")};
  Records::save(*db, ProfileRow::make(profile, QString("t9"), 4, 1700000000.5));
  EXPECT_EQ(scalar(*db, "SELECT accentHex FROM profile"), DatabaseValue(std::int64_t{16777215}));
  const auto rows = Records::fetchAll<ProfileRow>(*db);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].profile(), profile);
  EXPECT_EQ(rows[0].activeTabID, "t9");
  EXPECT_EQ(rows[0].position, 4);
  EXPECT_EQ(rows[0].deletedAt, 1700000000.5);
  EXPECT_EQ((ProfileRow{"p", "", std::int64_t{0x1FFFFFFFF}}).profile().accentHex, 0xFFFFFFFFu);
}

TEST(RowModel, TabsReadBackOnlyWithAKnownKind) {
  const SessionTab tab{"t1", TabKind::notebook, "Notes", "", true};
  const TabRow row = TabRow::make(tab, "p1", 3, "SET a = 1;", std::nullopt);
  EXPECT_EQ(row.kind, "notebook");
  EXPECT_EQ(row.tab(), tab);
  EXPECT_EQ(row.tab()->connectionName, QString(""));
  struct Case {
    const char* kind;
    std::optional<TabKind> expected;
  };
  const Case cases[] = {{"settings", TabKind::settings},
                        {"permissions", TabKind::permissions},
                        {"Query", std::nullopt},
                        {" query", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TabRow stored = row;
    stored.kind = c.kind;
    EXPECT_EQ(stored.tab() ? std::optional(stored.tab()->kind) : std::nullopt, c.expected);
  }
}

TEST(RowModel, ConnectionsReadTheirTLSModeOrRequire) {
  Connection connection{"c1",   "Prod", DBKind::pg,          "db.example", "app",
                        "5432", "me",   SSLMode::verifyFull, true,         "SET search_path = app;",
                        7};
  const ConnectionRow row = ConnectionRow::make(connection, 2, std::nullopt);
  EXPECT_EQ(row.kind, "PG");
  EXPECT_EQ(row.sslMode, "verify-full");
  EXPECT_EQ(row.connection(), connection);

  // Only the two verifying modes check the server's certificate (and may need a root CA).
  struct Case {
    const char* stored;
    SSLMode expected;
    bool verifies;
  };
  const Case cases[] = {{"disable", SSLMode::disable, false},
                        {"require", SSLMode::require, false},
                        {"verify-ca", SSLMode::verifyCA, true},
                        {"verify-full", SSLMode::verifyFull, true},
                        {"Verify-CA", SSLMode::require, false},
                        {"verify_ca", SSLMode::require, false},
                        {"", SSLMode::require, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ConnectionRow stored = row;
    stored.sslMode = c.stored;
    stored.kind = "MySQL";
    EXPECT_EQ(stored.connection().sslMode, c.expected);
    EXPECT_EQ(stored.connection().kind, DBKind::pg);
    EXPECT_EQ(verifiesServer(stored.connection().sslMode), c.verifies);
  }
}

ConnectionPermissions permissionsWith(std::function<void(ConnectionPermissions&)> change) {
  ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
  change(permissions);
  return permissions;
}

TEST(RowModel, PermissionsAreStoredAsRowsOnlyWhileTheyDifferFromTheDefaults) {
  struct Case {
    const char* name;
    ConnectionPermissions permissions;
    QStringList expectedRows;  // scope/name=level, in key order
  };
  const Case cases[] = {
      {"defaults", ConnectionPermissions::defaultPermissions(), {}},
      {"table default auto",
       permissionsWith([](auto& p) { p.tableDefault = ToolPermission::automatic; }),
       {"tableDefault:=auto", "tool:accessSchema=auto", "tool:readEditor=auto", "tool:runQueries=auto",
        "tool:writeEditor=ask"}},
      {"writeEditor auto",
       permissionsWith([](auto& p) { p.tools["writeEditor"] = ToolPermission::automatic; }),
       {"tableDefault:=ask", "tool:accessSchema=auto", "tool:readEditor=auto", "tool:runQueries=auto",
        "tool:writeEditor=auto"}},
      {"a denied table and a rule without a level",
       permissionsWith([](auto& p) {
         p.tables["users"] = TableAccessRule{ToolPermission::deny};
         p.tables["orders"] = TableAccessRule{};
       }),
       {"tableDefault:=ask", "table:users=deny", "tool:accessSchema=auto", "tool:readEditor=auto",
        "tool:runQueries=auto", "tool:writeEditor=ask"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = openStore();
    for (const PermissionRow& row : PermissionRow::rows("c1", c.permissions)) Records::insert(*db, row);
    QStringList stored;
    for (const PermissionRow& row : Records::fetchAll<PermissionRow>(*db, {{"scope"}, {"name"}})) {
      stored.append(row.scope + ":" + row.name + "=" + row.level);
    }
    QStringList expectedRows = c.expectedRows;
    stored.sort();
    expectedRows.sort();
    EXPECT_EQ(stored, expectedRows);
    const auto folded = PermissionRow::fold(Records::fetchAll<PermissionRow>(*db));
    if (c.expectedRows.isEmpty()) {
      EXPECT_FALSE(folded.contains("c1"));
    } else {
      ConnectionPermissions expected = c.permissions;
      expected.tables.remove("orders");
      EXPECT_EQ(folded.value("c1"), expected);
    }
  }
}

TEST(RowModel, PermissionRowsFoldLeniently) {
  const QList<PermissionRow> rows = {
      {"c1", "tool", "runQueries", "deny"}, {"c1", "tool", "readEditor", "Deny"},
      {"c1", "tool", "writeEditor", ""},    {"c1", "table", "users", "auto"},
      {"c2", "mystery", "x", "auto"},       {"c3", "tool", "accessSchema", "auto"},
      {"c3", "tableDefault", "", "deny"},   {"c1", "table", "orders", "ASK"},
  };
  const auto folded = PermissionRow::fold(rows);
  EXPECT_EQ(folded.size(), 3);
  ConnectionPermissions c1;
  c1.tools = {{"runQueries", ToolPermission::deny},
              {"readEditor", ToolPermission::ask},
              {"writeEditor", ToolPermission::ask}};
  c1.tables = {{"users", TableAccessRule{ToolPermission::automatic}},
               {"orders", TableAccessRule{ToolPermission::ask}}};
  // Tool rows without a table-default row: the table default is ask.
  EXPECT_EQ(folded.value("c1"), c1);
  EXPECT_EQ(folded.value("c1").tableDefault, ToolPermission::ask);
  // A connection whose only row has an unknown scope still gets (empty) permissions.
  EXPECT_EQ(folded.value("c2"), ConnectionPermissions{});
  EXPECT_EQ(folded.value("c3").tableDefault, ToolPermission::deny);
}

ChatMessage sampleMessage() {
  ChatMessage message;
  message.id = "m1";
  message.chatID = "chat1";
  message.role = ChatRole::tool;
  message.text = "result";
  message.createdAt = utc("2024-01-02T03:04:05.678Z");
  message.kind = ChatItemKind::toolResult;
  message.toolCallID = "call_1";
  message.failed = true;
  message.reasoningDetails = "opaque";
  message.resolvedAction = "go";
  message.onUserInput = "dismiss";
  return message;
}

TEST(RowModel, MessagesRoundTripWithoutTheirUnstoredFlags) {
  auto db = openStore();
  ChatMessage message = sampleMessage();
  message.systemActions = QList<SystemAction>{{"Continue", "continue_new_chat", "Go on"}};
  message.stopped = true;
  message.transient = true;
  const ChatMessageRow row = ChatMessageRow::make(message);
  EXPECT_EQ(row.role, "tool");
  EXPECT_EQ(row.kind, "toolResult");
  EXPECT_EQ(row.seq, std::nullopt);
  EXPECT_EQ(row.systemActions,
            R"([{"label":"Continue","action":"continue_new_chat","injectedText":"Go on"}])");
  Records::save(*db, row);

  ChatMessage expected = message;
  expected.stopped = false;
  expected.transient = false;
  EXPECT_EQ(Records::fetchAll<ChatMessageRow>(*db).value(0).message(), expected);

  message.systemActions.reset();
  EXPECT_EQ(ChatMessageRow::make(message).systemActions, std::nullopt);
  message.systemActions = QList<SystemAction>{};
  EXPECT_EQ(ChatMessageRow::make(message).systemActions, std::nullopt);
}

TEST(RowModel, StoredMessageWordsAndActionsReadLeniently) {
  struct Case {
    const char* name;
    QString role, kind;
    std::optional<QString> actions;
    ChatRole expectedRole;
    ChatItemKind expectedKind;
    std::optional<QList<SystemAction>> expectedActions;
  };
  const Case cases[] = {
      {"known words", "user", "system", R"([{"action":"a","label":"L","injectedText":null}])", ChatRole::user,
       ChatItemKind::system, QList<SystemAction>{{"L", "a", std::nullopt}}},
      {"unknown words", "robot", "TEXT", std::nullopt, ChatRole::assistant, ChatItemKind::text, std::nullopt},
      {"empty array", "assistant", "toolCall", "[]", ChatRole::assistant, ChatItemKind::toolCall,
       std::nullopt},
      {"an action without a label", "assistant", "text", R"([{"label":"A","action":"a"},{"action":"b"}])",
       ChatRole::assistant, ChatItemKind::text, std::nullopt},
      {"not JSON", "assistant", "text", "[{", ChatRole::assistant, ChatItemKind::text, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessageRow row = ChatMessageRow::make(sampleMessage());
    row.role = c.role;
    row.kind = c.kind;
    row.systemActions = c.actions;
    const ChatMessage message = row.message();
    EXPECT_EQ(message.role, c.expectedRole);
    EXPECT_EQ(message.kind, c.expectedKind);
    EXPECT_EQ(message.systemActions, c.expectedActions);
  }
}

TEST(RowModel, ChatsStoreTheirReasoningTextAndReadItBack) {
  struct Case {
    const char* name;
    std::optional<ChatReasoning> reasoning;
    std::optional<QString> stored;
  };
  const Case cases[] = {
      {"no choice", std::nullopt, std::nullopt},
      {"an empty choice", ChatReasoning{}, std::nullopt},
      {"an empty effort only", ChatReasoning{std::nullopt, ""}, std::nullopt},
      {"on", ChatReasoning{true, std::nullopt}, "e=1"},
      {"off with an effort", ChatReasoning{false, "high"}, "e=0;l=high"},
  };
  auto db = openStore();
  Chat chat{"c1",
            "t1",
            "Chat",
            "🦊",
            "anthropic\u0001claude",
            std::nullopt,
            12,
            utc("2024-01-01T00:00:00.001Z"),
            utc("2024-01-01T00:00:01.002Z")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat.reasoning = c.reasoning;
    Records::save(*db, ChatRow::make(chat));
    const auto rows = Records::fetchAll<ChatRow>(*db);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].reasoning, c.stored);
    Chat expected = chat;
    if (!c.stored) expected.reasoning.reset();
    EXPECT_EQ(rows[0].chat(), expected);
  }

  struct Reading {
    const char* stored;
    std::optional<ChatReasoning> expected;
  };
  const Reading readings[] = {
      {"x=1;e=1", ChatReasoning{true, std::nullopt}},
      {"=e=1", ChatReasoning{true, std::nullopt}},
      {"e=true", ChatReasoning{false, std::nullopt}},
      {";;e=1;;e=0", ChatReasoning{false, std::nullopt}},
      {"l=a=b", ChatReasoning{std::nullopt, "a=b"}},
      {"e=;l;x=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Reading& r : readings) {
    SCOPED_TRACE(r.stored);
    ChatRow row = ChatRow::make(chat);
    row.reasoning = QString(r.stored);
    EXPECT_EQ(row.chat().reasoning, r.expected);
  }
}

TEST(RowModel, AnOverLongReasoningTextIsClippedSoTheChatStillSaves) {
  auto db = openStore();
  Chat chat{"c1", "t1", "Chat", "x"};
  chat.createdAt = chat.updatedAt = utc("2024-01-01T00:00:00.000Z");
  chat.reasoning = ChatReasoning{true, QString(400, QChar(u'h'))};
  const ChatRow row = ChatRow::make(chat);
  ASSERT_TRUE(row.reasoning);
  EXPECT_EQ(row.reasoning->size(), ChatRow::kReasoningLimit);
  EXPECT_TRUE(row.reasoning->startsWith("e=1;l=hhh"));
  Records::save(*db, row);
  EXPECT_EQ(Records::fetchAll<ChatRow>(*db).value(0).chat().reasoning->effort->size(), 256 - 6);
}

TEST(RowModel, EventsAreNumberedByTheDatabaseAndReadBackInThatOrder) {
  auto db = openStore();
  ActivityEvent first;
  first.id = "e1";
  first.seq = 42;
  first.type = ActivityEventType::sessionStarted;
  first.at = utc("2024-05-06T07:08:09.010Z");
  first.sessionID = "s1";
  first.tabID = "t1";
  first.title = "Notebook";
  first.connection = "local";
  first.origin = Activity::Origin::mcpApproved;
  first.profileID = "p1";
  first.profileName = "Work";
  first.profileAccentHex = 0xFFFFFFFFu;
  ActivityEvent second;
  second.id = "e2";
  second.type = ActivityEventType::sessionCompleted;
  second.at = first.at.addSecs(-60);  // earlier, written later
  second.sessionID = "s1";

  const EventRow row = EventRow::make(first);
  EXPECT_EQ(row.seq, std::nullopt);
  EXPECT_EQ(row.isNotebook, false);
  EXPECT_EQ(row.origin, "mcpApproved");
  EXPECT_EQ(row.profileAccentHex, 4294967295);
  EXPECT_EQ(EventRow::make(second).origin, std::nullopt);
  EXPECT_EQ(Records::insert(*db, row), 1);
  EXPECT_EQ(Records::insert(*db, EventRow::make(second)), 2);
  EXPECT_EQ(scalar(*db, "SELECT typeof(isNotebook) || isNotebook FROM event WHERE id = 'e1'"),
            DatabaseValue(QString("integer0")));

  const auto rows = Records::fetchAll<EventRow>(*db, {{"seq"}});
  ASSERT_EQ(rows.size(), 2);
  ActivityEvent expectedFirst = first;
  expectedFirst.seq = 1;
  ActivityEvent expectedSecond = second;
  expectedSecond.seq = 2;
  EXPECT_EQ(rows[0].event(), expectedFirst);
  EXPECT_EQ(rows[1].event(), expectedSecond);

  EXPECT_EQ(Records::deleteWhereIn<EventRow>(*db, "sessionID", {QString("s1")}), 2);
  EXPECT_EQ(Records::insert(*db, row), 3) << "numbers of deleted rows are never given again";
}

TEST(RowModel, StoredEventWordsReadLeniently) {
  EventRow row{std::nullopt, "e1", "queryExploded", utc("2024-01-01T00:00:00.000Z"), "s1"};
  row.origin = "AI";
  row.profileAccentHex = std::int64_t{0x1234567890};
  const ActivityEvent event = row.event();
  EXPECT_EQ(event.seq, 0);
  EXPECT_EQ(event.type, ActivityEventType::sessionCompleted);
  EXPECT_EQ(event.origin, std::nullopt);
  EXPECT_EQ(event.isNotebook, false);
  EXPECT_EQ(event.profileAccentHex, 0x34567890u);
  row.type = "queryFailed";
  row.origin = "params";
  EXPECT_EQ(row.event().type, ActivityEventType::queryFailed);
  EXPECT_EQ(row.event().origin, Activity::Origin::params);
}

TEST(RowModel, NotificationsReadBackDurableWithTheActionsOfTheirKind) {
  auto db = openStore();
  AppNotification done{"export-done-j1",
                       AppNotification::Kind::exportDone,
                       NotificationPersistence::transient,
                       "t1",
                       std::nullopt,
                       "/tmp/out.csv",
                       "Export complete",
                       "Saved to “out.csv”",
                       utc("2024-01-01T12:00:00.500Z")};
  Records::save(*db, NotificationRow::make(done));
  done.title = "Export complete again";
  Records::save(*db, NotificationRow::make(done));
  AppNotification reply{"chat-c1-m1",
                        AppNotification::Kind::chatReply,
                        NotificationPersistence::durable,
                        "t1",
                        "c1",
                        "c1",
                        "Reply",
                        "",
                        utc("2024-01-01T12:00:00.000Z")};
  Records::save(*db, NotificationRow::make(reply));
  NotificationRow oddCase = NotificationRow::make(reply);
  oddCase.id = "odd";
  oddCase.kind = "ChatReply";
  oddCase.createdAt = reply.createdAt.addSecs(-1);
  Records::save(*db, oddCase);

  const auto rows = Records::fetchAll<NotificationRow>(*db, {{"createdAt", true}});
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].kind, "exportDone");
  AppNotification expectedDone = done;
  expectedDone.persistence = NotificationPersistence::durable;
  expectedDone.actions = {NotificationAction{"export.reveal", "Reveal in File Manager", "folder",
                                             NotificationAction::Role::prominent}};
  EXPECT_EQ(rows[0].notification(), expectedDone);
  EXPECT_EQ(rows[1].notification(), reply);
  EXPECT_TRUE(rows[1].notification()->actions.isEmpty());
  EXPECT_EQ(rows[2].notification(), std::nullopt);
}

NotebookCell cell(const char* id, NotebookCellKind kind, std::int64_t ordinal, CellDisplayMode mode) {
  return NotebookCell{id, kind, QString(), ordinal, mode};
}

DocumentParameter parameter(const char* id, const char* name, ParamType type) {
  DocumentParameter p{id, name, type, {"a", "b"}, ParamConfig{}};
  p.config.step = 1;
  p.config.timeZone = "Europe/Paris";
  return p;
}

TEST(RowModel, DocumentStructuresRoundTripAndUnreadableOnesLoadEmpty) {
  auto db = openStore();
  EXPECT_EQ(DocumentRow::make("t0", DocumentStructure{}).structureJSON, R"({"cells":[],"parameters":[]})");
  DocumentStructure three;
  three.nextOrdinal = 3;
  EXPECT_EQ(DocumentRow::make("t0", three).structureJSON, R"({"cells":[],"parameters":[],"nextOrdinal":3})");

  const QList<NotebookCell> cells = {cell("a", NotebookCellKind::markdown, 2, CellDisplayMode::resultsOnly),
                                     cell("b", NotebookCellKind::chart, 0, CellDisplayMode::hidden)};
  const QList<DocumentParameter> parameters = {parameter("p", "period", ParamType::dateRange)};
  Records::save(*db, DocumentRow::make("t1", DocumentStructure::make(cells, parameters, 9)));
  const DocumentStructure read = Records::fetchAll<DocumentRow>(*db).value(0).structure();
  EXPECT_EQ(read.notebookCells(), cells);
  EXPECT_EQ(read.documentParameters(), parameters);
  EXPECT_EQ(read.nextOrdinal, 9);

  struct Case {
    const char* name;
    const char* json;
    bool empty;
  };
  const Case cases[] = {
      {"not JSON", "{cells", true},
      {"no parameters", R"({"cells":[]})", true},
      {"a cell without displayMode", R"({"cells":[{"id":"a","kind":"sql","ordinal":1}],"parameters":[]})",
       true},
      {"a mistyped ordinal",
       R"({"cells":[{"id":"a","kind":"sql","ordinal":"1","displayMode":"visible"}],"parameters":[]})", true},
      {"a bad config key",
       R"({"cells":[],"parameters":[{"id":"p","name":"n","type":"text","defaultValue":[],"config":{"step":"x"}}]})",
       true},
      {"null next ordinal", R"({"cells":[],"parameters":[],"nextOrdinal":null})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DocumentStructure::fromJSON(c.json).has_value(), !c.empty);
    if (c.empty) {
      EXPECT_EQ((DocumentRow{"t", c.json}.structure()), DocumentStructure{});
    }
  }
  const DocumentStructure odd =
      DocumentRow{
          "t",
          R"({"parameters":[{"id":"p","name":"n","type":"date","defaultValue":["x"],"config":{}}],"x":1,)"
          R"("cells":[{"displayMode":"collapsed","kind":"Chart","id":"a","ordinal":5}]})"}
          .structure();
  EXPECT_EQ(odd.notebookCells(),
            QList<NotebookCell>{cell("a", NotebookCellKind::sql, 5, CellDisplayMode::visible)});
  EXPECT_EQ(odd.documentParameters().value(0).type, ParamType::text);
}

DocumentVersion sampleVersion() {
  DocumentVersion version;
  version.id = "v1";
  version.number = 3;
  version.message = "  Tidy up  ";
  version.createdAt = utc("1969-12-31T23:59:58.750Z");
  version.cells = {VersionCell{"sql", "SELECT 1;", 1, CellDisplayMode::queryOnly},
                   VersionCell{"legacy", "", 2, CellDisplayMode::visible}};
  VersionParameter p{"region", ParamType::multiSelect, {"eu", "us"}, ParamConfig{}};
  p.config.optionSource = ParamConfig::OptionSource::query;
  p.config.minValue = -2.5;
  version.parameters = {p};
  version.additions = 5;
  version.deletions = 1;
  return version;
}

TEST(RowModel, VersionsRoundTripThroughTheirJSONColumns) {
  auto db = openStore();
  const DocumentVersion version = sampleVersion();
  const DocumentVersionRow row = DocumentVersionRow::make(version, "t1");
  EXPECT_EQ(row.createdAt, -1.25);
  EXPECT_TRUE(row.cellsJSON.startsWith(
      R"([{"kind":"sql","source":"SELECT 1;","ordinal":1,"displayMode":"queryOnly"},)"));
  Records::save(*db, row);
  DocumentVersionRow renumbered = row;
  renumbered.number = 4;
  Records::save(*db, renumbered);
  EXPECT_THROW(Records::insert(*db, row), SQLite::Exception);
  const auto rows = Records::fetchAll<DocumentVersionRow>(*db, {{"number"}});
  ASSERT_EQ(rows.size(), 1);
  DocumentVersion expected = version;
  expected.number = 4;
  EXPECT_EQ(rows[0].version(), expected);

  const DocumentVersionRow empty = DocumentVersionRow::make(DocumentVersion{"v2"}, "t1");
  EXPECT_EQ(empty.cellsJSON, "[]");
  EXPECT_EQ(empty.parametersJSON, "[]");
  EXPECT_EQ(empty.message, "");
}

TEST(RowModel, AVersionWithANumberJSONCannotHoldKeepsItsParameters) {
  DocumentVersion version = sampleVersion();
  version.parameters[0].config.step = std::numeric_limits<double>::quiet_NaN();
  version.parameters[0].config.maxValue = std::numeric_limits<double>::infinity();
  const DocumentVersionRow row = DocumentVersionRow::make(version, "t1");
  EXPECT_NE(row.parametersJSON, "[]");
  EXPECT_TRUE(row.parametersJSON.contains(R"("maxValue":null,"step":null)"))
      << row.parametersJSON.toStdString();
  const DocumentVersion read = row.version();
  ASSERT_EQ(read.parameters.size(), 1);
  EXPECT_EQ(read.parameters[0].name, "region");
  EXPECT_EQ(read.parameters[0].config.minValue, -2.5);
  EXPECT_EQ(read.parameters[0].config.step, std::nullopt);
  EXPECT_EQ(read.cells, version.cells);
}

TEST(RowModel, UnreadableVersionColumnsGiveEmptyListsAndLeaveTheRest) {
  struct Case {
    const char* name;
    const char* cells;
    const char* parameters;
    qsizetype cellCount, parameterCount;
  };
  const Case cases[] = {
      {"not JSON", "SELECT", "{", 0, 0},
      {"a missing display mode reads as visible", R"([{"kind":"sql","source":"x","ordinal":1}])", "[]", 1, 0},
      {"an unknown display mode", R"([{"kind":"sql","source":"x","ordinal":1,"displayMode":"collapsed"}])",
       "[]", 0, 0},
      {"an unknown parameter type", R"([{"kind":"sql","source":"x","ordinal":1,"displayMode":null}])",
       R"([{"name":"d","type":"date","defaultValue":[],"config":{}}])", 1, 0},
      {"a parameter without config", "[]", R"([{"name":"d","type":"text","defaultValue":[]}])", 0, 0},
      {"a lenient config", "[]",
       R"([{"name":"d","type":"text","defaultValue":["x"],"config":{"minValue":null,"extra":1}}])", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentVersionRow row = DocumentVersionRow::make(sampleVersion(), "t1");
    row.cellsJSON = c.cells;
    row.parametersJSON = c.parameters;
    const DocumentVersion version = row.version();
    EXPECT_EQ(version.cells.size(), c.cellCount);
    EXPECT_EQ(version.parameters.size(), c.parameterCount);
    EXPECT_EQ(version.message, "  Tidy up  ");
    EXPECT_EQ(version.additions, 5);
  }
  DocumentVersionRow visible = DocumentVersionRow::make(sampleVersion(), "t1");
  visible.cellsJSON = R"([{"kind":"sql","source":"x","ordinal":1}])";
  EXPECT_EQ(visible.version().cells.value(0).displayMode, CellDisplayMode::visible);
}

TEST(RowModel, ParameterConfigurationsUseTheirDefaultsForMissingKeysOnly) {
  ParameterRow row{"p1", "t1", "region", "multiSelect", 0, R"(["eu","us"])", "{}"};
  EXPECT_EQ(row.parameter(),
            (DocumentParameter{"p1", "region", ParamType::multiSelect, {"eu", "us"}, ParamConfig{}}));

  struct Case {
    const char* name;
    const char* config;
    std::function<bool(const ParamConfig&)> holds;
  };
  const Case cases[] = {
      {"all keys",
       R"({"optionSource":"query","csvValues":"a\nb","querySQL":"SELECT 1","queryConnection":"c2",)"
       R"("cacheTTLSeconds":60,"cacheNeverExpires":true,"queryTimeoutSeconds":9,"hasAllOption":true,)"
       R"("minValue":1,"maxValue":2.5,"step":0.5,"placeholder":"p","timeZone":"local","dateBindMode":"wallClock"})",
       [](const ParamConfig& c) {
         return c.optionSource == ParamConfig::OptionSource::query && c.csvValues == "a\nb" &&
                c.cacheTTLSeconds == 60 && c.cacheNeverExpires && c.queryTimeoutSeconds == 9 &&
                c.hasAllOption && c.minValue == 1.0 && c.maxValue == 2.5 && c.step == 0.5 &&
                c.timeZone == "local" && c.dateBindMode == ParamConfig::DateBindMode::wallClock;
       }},
      {"a string TTL discards the valid keys too", R"({"cacheTTLSeconds":"60","placeholder":"kept?"})",
       [](const ParamConfig& c) { return c == ParamConfig{}; }},
      {"an unknown option source", R"({"optionSource":"sql"})",
       [](const ParamConfig& c) { return c == ParamConfig{}; }},
      {"not an object", "[]", [](const ParamConfig& c) { return c == ParamConfig{}; }},
      {"nulls take defaults", R"({"minValue":null,"timeZone":null,"placeholder":"x"})",
       [](const ParamConfig& c) { return !c.minValue && c.timeZone == "UTC" && c.placeholder == "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row.configJSON = c.config;
    EXPECT_TRUE(c.holds(row.parameter().config));
  }

  struct Legacy {
    const char* type;
    const char* defaultJSON;
    ParamType expectedType;
    QList<QString> expectedDefault;
  };
  const Legacy legacy[] = {
      {"dateRange", R"(["now-1d","now"])", ParamType::dateRange, {"now-1d", "now"}},
      {"Text", "[]", ParamType::text, {}},
      {"", "null", ParamType::text, {}},
      {"number", R"({"a":1})", ParamType::number, {}},
      {"boolean", R"(["x",1])", ParamType::boolean, {}},
      {"datetime", "", ParamType::datetime, {}},
  };
  for (const Legacy& l : legacy) {
    SCOPED_TRACE(l.type);
    row.type = l.type;
    row.defaultJSON = l.defaultJSON;
    EXPECT_EQ(row.parameter().type, l.expectedType);
    EXPECT_EQ(row.parameter().defaultValue, l.expectedDefault);
  }
}

TEST(RowModel, LegacyCellsReadTheirWordsExactly) {
  struct Case {
    const char* kind;
    const char* mode;
    NotebookCellKind expectedKind;
    CellDisplayMode expectedMode;
  };
  const Case cases[] = {
      {"chart", "queryOnly", NotebookCellKind::chart, CellDisplayMode::queryOnly},
      {"Markdown", "Hidden", NotebookCellKind::sql, CellDisplayMode::visible},
      {"", "", NotebookCellKind::sql, CellDisplayMode::visible},
      {"python", "resultsOnly", NotebookCellKind::sql, CellDisplayMode::resultsOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const NotebookCellRow row{"n1", "t1", c.kind, "", 4, 9, c.mode};
    EXPECT_EQ(row.cell(), (NotebookCell{"n1", c.expectedKind, "", 9, c.expectedMode}));
  }
  auto db = openStore();
  Records::insert(*db, NotebookCellRow{"b", "t1", "sql", "2", 1, 0, "visible"});
  Records::insert(*db, NotebookCellRow{"a", "t1", "sql", "1", 1, 0, "visible"});
  Records::insert(*db, NotebookCellRow{"c", "t1", "sql", "0", 0, 0, "visible"});
  QStringList order;
  for (const auto& row : Records::fetchAll<NotebookCellRow>(*db, {{"position"}, {"id"}}))
    order.append(row.id);
  EXPECT_EQ(order, (QStringList{"c", "a", "b"}));
}

SchemaTable schemaTable(const QString& name, int columns) {
  SchemaTable table;
  table.name = name;
  table.rowCount = 10;
  table.size = SchemaSize{1, 2, 3};
  for (int i = 0; i < columns; ++i) {
    table.columns.append(SchemaColumn{QString("%1_c%2").arg(name).arg(i), "int4", i == 0, false, i > 0,
                                      i == 1 ? "0" : "", i == 2 ? "note" : ""});
  }
  return table;
}

TEST(RowModel, SchemaSnapshotsRoundTripThroughTheirFourTables) {
  auto db = openStore();
  SchemaTable orders = schemaTable("orders", 3);
  orders.indexes = {SchemaIndex{"orders_pkey", "orders_c0", true, true, "GIN"}};
  orders.foreignKeys = {SchemaForeignKey{"orders_c1", "customers", "id"}};
  orders.comment = "Orders";
  // Texts are stored as their whole UTF-8, a NUL inside included.
  orders.columns[2].comment = QStringLiteral(u"note · ü") + QChar(u'\0') + QStringLiteral("end");
  orders.partitionStrategy = "RANGE";
  orders.partitionKey = "RANGE (created_at)";
  SchemaPartition leaf{
      "orders_2024_01", "FROM ('2024-01-01') TO ('2024-02-01')", 5, SchemaSize{4, 5, 6}, "", {}, {}};
  orders.partitions = {SchemaPartition{"orders_2024",
                                       "FROM ('2024-01-01') TO ('2025-01-01')",
                                       7,
                                       SchemaSize{7, 8, 9},
                                       "LIST",
                                       {SchemaIndex{"local", "a, b", false, false, "BRIN"}},
                                       {leaf}}};
  const SchemaTable empty = schemaTable("empty", 0);
  const QList<SchemaTable> first = {orders, schemaTable("customers", 3), empty};
  const QList<SchemaTable> second = {schemaTable("orders", 1)};

  for (const auto& [connection, snapshot] :
       {std::pair{QString("c1"), first}, std::pair{QString("c2"), second}}) {
    const SchemaCacheRows rows = SchemaCacheRows::make(connection, snapshot, utc("2024-01-01T10:11:12.345Z"));
    Records::save(*db, rows.meta);
    Records::insertAll(*db, rows.tables);
    Records::insertAll(*db, rows.columns);
    Records::insertAll(*db, rows.indexes);
  }
  EXPECT_EQ(scalar(*db, "SELECT group_concat(position) FROM schemaColumn WHERE connectionName = 'c1'"),
            DatabaseValue(QString("0,1,2,3,4,5")));
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM schemaColumn WHERE defaultValue IS NULL AND comment IS NULL"),
            DatabaseValue(std::int64_t{3}));
  EXPECT_EQ(
      scalar(*db, "SELECT count(*) FROM schemaTable WHERE partitionJSON IS NULL AND foreignKeysJSON IS NULL"),
      DatabaseValue(std::int64_t{3}));
  EXPECT_EQ(scalar(*db, "SELECT refreshedAt FROM schemaMeta WHERE connectionName = 'c2'"),
            DatabaseValue(QString("2024-01-01 10:11:12.345")));

  const auto snapshots = SchemaCacheRows::snapshots(Records::fetchAll<SchemaTableRow>(*db, {{"position"}}),
                                                    Records::fetchAll<SchemaColumnRow>(*db, {{"position"}}),
                                                    Records::fetchAll<SchemaIndexRow>(*db, {{"position"}}));
  QList<SchemaTable> expectedFirst = first;
  expectedFirst[0].indexes[0].method.clear();  // not cached; partition indexes keep theirs in the JSON
  EXPECT_EQ(snapshots.value("c1"), expectedFirst);
  EXPECT_EQ(snapshots.value("c2"), second);

  EXPECT_THROW(Records::insert(*db, SchemaMetaRow{"c1", utc("2024-02-01T00:00:00.000Z")}), SQLite::Exception);
  // The bulk insert stops at the first failing row, after the rows before it.
  EXPECT_THROW(Records::insertAll(*db, QList<SchemaMetaRow>{{"c3", utc("2024-02-01T00:00:00.000Z")},
                                                            {"c1", utc("2024-02-01T00:00:00.000Z")},
                                                            {"c4", utc("2024-02-01T00:00:00.000Z")}}),
               SQLite::Exception);
  EXPECT_EQ(scalar(*db, "SELECT group_concat(connectionName) FROM (SELECT connectionName FROM schemaMeta ORDER BY 1)"),
            DatabaseValue(QString("c1,c2,c3")));
}

TEST(RowModel, UnreadableSchemaJSONLeavesTablesUnpartitionedOrWithoutForeignKeys) {
  SchemaTableRow row{
      "c1",
      "t",
      1,
      0,
      R"({"strategy":"RANGE","key":"k","partitions":[{"name":"p","bound":"b",)"
      R"("rowCount":1,"size":{"table":1,"index":1,"toast":1},"subStrategy":"","children":[]}]})",
      R"([{"column":"a","refTable":"b"}])",
      std::nullopt,
      std::nullopt,
      std::nullopt,
      std::nullopt};
  const SchemaTable table = SchemaCacheRows::snapshots({row}, {}, {}).value("c1").value(0);
  EXPECT_EQ(table.partitionStrategy, "");
  EXPECT_TRUE(table.partitions.isEmpty());
  EXPECT_TRUE(table.foreignKeys.isEmpty());
  EXPECT_EQ(table.size, SchemaSize{});
  EXPECT_EQ(table.comment, "");
}

}  // namespace
}  // namespace Wendrift
