// The chat engine as the model links it: its announcements reach the store, a tab's release and
// the shutdown stop and await its replies, and its notifications land in the model's list.
#include <QCoreApplication>
#include <QFile>

#include <WendriftAI/ChatEngine.h>
#include <WendriftAI/ChatEngineHost.h>
#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestServerConnection.h>

#include "account/QuorvaneSession.h"
#include "database/service/ConnectionsService.h"
#include "documents/DocumentStore.h"
#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "assistant/EditSuggestions.h"
#include "assistant/ProviderStore.h"
#include "model/ModelNotifications.h"
#include "model/ChatCredentialProviding.h"
#include "model/tests/ConfiguredChatHost.h"
#include "mcp/ConnectionPermissions.h"
#include "notifications/NotificationsStore.h"
#include "results/AnalysisStore.h"
#include "schema/service/SchemaRefreshService.h"
#include "settings/SettingsService.h"
#include "shell/windows/WindowState.h"
#include "shell/windows/WindowsService.h"
#include "HostedChatBackend.h"
#include "ModelTestSupport.h"
#include "store/service/ContentLoadService.h"

namespace Wendrift::ModelTest {
namespace {

class ChatHost : public ModelFixture {
 protected:
  AppModel& open() {
    auto store = std::make_unique<Store>(storePath());
    m_store = store.get();
    AppModel& m = makeModel(std::move(store));
    layOut({profile("p")}, {{"p", {tab("t1"), tab("t2")}}}, "p", {{"p", "t1"}});
    // The tab rows, so that the launch clean-up keeps the tabs' meta; and the deferred phase of the
    // launch load, which would replace the chat list, is over before a chat is made.
    m.persistChange(Persist::Tabs{"p"});
    EXPECT_TRUE(executor.runUntil([&] {
      const auto& hydration = m.contentLoadService().hydrationTask();
      return !hydration || hydration->isDone();
    }));
    executor.runUntilIdle();
    return m;
  }
  LoadedState reopen() {
    drainWrites(m_store);
    Store again(storePath());
    return again.load(false);
  }
  Store* m_store = nullptr;
};

TEST_F(ChatHost, TheEnginesChangesReachTheStore) {
  AppModel& m = open();
  WendriftAI::ChatEngine& engine = m.chatEngine();
  const WendriftAI::Chat chat = engine.newChat("t1");
  engine.didLoadMessages({}, chat.id);
  ASSERT_TRUE(engine.send("hello", "t1"));
  executor.runUntilIdle();
  // No model yet: the reply is refused with the model's sentence.
  ASSERT_EQ(engine.messages(chat.id).size(), 2);
  EXPECT_EQ(engine.messages(chat.id).last().text, "No AI model is available right now.");
  engine.setTitle("Revenue", chat.id);
  LoadedState stored = reopen();
  ASSERT_EQ(stored.chats.size(), 1);
  EXPECT_EQ(stored.chats.first().title, "Revenue");
  EXPECT_EQ(stored.messageCountsByChat.value(chat.id), 2);
  EXPECT_EQ(stored.meta.value("activeChat:t1"), chat.id);

  engine.resetChat(chat.id);
  stored = reopen();
  ASSERT_EQ(stored.chats.size(), 1);
  EXPECT_EQ(stored.chats.first().title, "New chat");
  EXPECT_EQ(stored.messageCountsByChat.value(chat.id), 0);
  engine.deleteChat(chat.id);
  stored = reopen();
  EXPECT_TRUE(stored.chats.isEmpty());
}

TEST_F(ChatHost, AResetDuringAMessageReadKeepsTheEmptiedTranscript) {
  AppModel& m = open();
  WendriftAI::ChatEngine& engine = m.chatEngine();
  const WendriftAI::Chat chat = engine.newChat("t1");
  engine.didLoadMessages({}, chat.id);
  engine.send("hello", "t1");
  executor.runUntilIdle();
  drainWrites(m_store);
  engine.load(engine.chats.get(), {{chat.id, 2}});
  WendriftKit::Task<void> read = m.contentLoadService().loadMessages(chat.id);
  engine.resetChat(chat.id);
  ASSERT_TRUE(executor.runUntil([&] { return read.isDone(); }));
  EXPECT_TRUE(engine.messages(chat.id).isEmpty());
  EXPECT_FALSE(engine.isContentPending(chat.id));
}

TEST_F(ChatHost, ReleasingATabAndShuttingDownStopAndAwaitTheReplies) {
  AppModel& m = open();
  WendriftAI::ChatEngine& engine = m.chatEngine();
  WendriftAI::ChatEngineHost* adapter = engine.host();
  ConfiguredHost configured(*adapter);
  engine.setHost(&configured);
  const WendriftAI::Chat first = engine.newChat("t1");
  const WendriftAI::Chat second = engine.newChat("t2");
  engine.didLoadMessages({}, first.id);
  engine.didLoadMessages({}, second.id);
  engine.send("a", "t1");
  engine.send("b", "t2");
  executor.runUntilIdle();
  ASSERT_TRUE(engine.isStreaming(first.id));  // waiting to repeat the failed request
  ASSERT_TRUE(engine.retryStatus(first.id));

  WendriftKit::Task<void> trashed = m.trashTab("t1");
  ASSERT_TRUE(executor.runUntil([&] { return trashed.isDone(); }));
  EXPECT_FALSE(engine.isStreaming(first.id));
  EXPECT_FALSE(engine.chatTasks.contains(first.id) && !engine.chatTasks.value(first.id).isDone());
  EXPECT_TRUE(engine.isStreaming(second.id));
  EXPECT_EQ(engine.chatsForTab("t1").size(), 1);  // the trash keeps the chats

  WendriftKit::Task<void> purged = m.purgeTrashedTab("t1");
  ASSERT_TRUE(executor.runUntil([&] { return purged.isDone(); }));
  EXPECT_TRUE(engine.chatsForTab("t1").isEmpty());

  WendriftKit::Task<void> shutdown = m.persistenceService().shutdownForTermination();
  ASSERT_TRUE(executor.runUntil([&] { return shutdown.isDone(); }));
  EXPECT_FALSE(engine.isStreaming(second.id));
  EXPECT_TRUE(engine.chatTasks.isEmpty() || engine.chatTasks.value(second.id).isDone());
  engine.setHost(adapter);
}

class FakeChatCredentials final : public ChatCredentialProviding {
 public:
  bool isSignedIn() const override { return signedIn; }
  WendriftKit::Task<QString> accessToken() override { co_return token; }
  bool signedIn = true;
  QString token = "fake-token";
};

TEST_F(ChatHost, ChatCredentialsAreTheOnesGivenElseTheBackendSession) {
  auto fake = std::make_shared<FakeChatCredentials>();
  chatCredentials = fake;
  {
    AppModel& m = makeModel();
    ChatCredentialProviding& given = *m.service<ChatCredentials>().provider;
    EXPECT_EQ(&given, fake.get());
    fake->signedIn = false;
    EXPECT_FALSE(given.isSignedIn());
  }
  model.reset();
  chatCredentials.reset();
  AppModel& m = makeModel();
  ChatCredentialProviding& session = *m.service<ChatCredentials>().provider;
  EXPECT_FALSE(session.isSignedIn());
  m.service<QuorvaneSession>().authState.set(QuorvaneKit::AuthedUser{"A-1", std::nullopt});
  EXPECT_TRUE(session.isSignedIn());
  m.service<QuorvaneSession>().authState.set(std::nullopt);
  EXPECT_FALSE(session.isSignedIn());
}

QuorvaneKit::QuorvaneModel hostedModel(const QString& id, std::optional<bool> isDefault = std::nullopt,
                                       std::optional<std::int64_t> maxOutput = std::nullopt) {
  QuorvaneKit::QuorvaneModel model;
  model.id = id;
  model.isDefault = isDefault;
  model.maxOutput = maxOutput;
  return model;
}

TEST(ProviderStore, DefaultsAndTheModelOfAChat) {
  ProviderStore store;
  EXPECT_TRUE(store.providers().isEmpty());
  EXPECT_FALSE(store.resolvedDefaultModel());
  const QUrl api("https://api.example.test/v1");
  store.refresh({hostedModel("claude-a", std::nullopt, 100), hostedModel("deepseek-b", true),
                 hostedModel("claude-a", std::nullopt, 999)},
                api);
  ASSERT_TRUE(store.provider("quorvane"));
  EXPECT_EQ(store.provider("quorvane")->enabledModels, (QStringList{"claude-a", "deepseek-b", "claude-a"}));
  EXPECT_EQ(store.provider("quorvane")->modelMaxOutputs.value("claude-a"), 100);
  EXPECT_EQ(store.resolvedDefaultModel(), (WendriftAI::ModelRef{"quorvane", "deepseek-b"}));
  store.defaultProviderID.set(QStringLiteral("quorvane"));
  store.defaultModelName.set(QStringLiteral("gone"));
  EXPECT_EQ(store.resolvedDefaultModel(), (WendriftAI::ModelRef{"quorvane", "deepseek-b"}));
  store.defaultModelName.set(QStringLiteral("claude-a"));
  EXPECT_EQ(store.resolvedDefaultModel(), (WendriftAI::ModelRef{"quorvane", "claude-a"}));
  WendriftAI::Chat chat;
  for (const QString& stored : {QStringLiteral("quorvane\u0001gone"), QStringLiteral("other\u0001deepseek-b"),
                                QStringLiteral("deepseek-b")}) {
    chat.modelID = stored;
    EXPECT_EQ(store.effectiveModel(chat), (WendriftAI::ModelRef{"quorvane", "claude-a"})) << stored.toStdString();
  }
  chat.modelID = QStringLiteral("quorvane\u0001deepseek-b");
  EXPECT_EQ(store.effectiveModel(chat), (WendriftAI::ModelRef{"quorvane", "deepseek-b"}));
  store.refresh({}, api);
  EXPECT_FALSE(store.builtInProvider.get());
  EXPECT_EQ(ProviderStore::chatEndpoint(api), "https://api.example.test/v2/chat");
}

TEST(ProviderStore, ReasoningRequests) {
  using Choice = WendriftAI::ChatReasoning;
  using Request = WendriftAI::ReasoningRequest;
  const QuorvaneKit::ReasoningCapability toggleable{true, true, {"low", "high"}, "low"};
  const QuorvaneKit::ReasoningCapability fixed{false, false, {"low", "high"}, "low"};
  struct Case {
    std::optional<QuorvaneKit::ReasoningCapability> capability;
    std::optional<Choice> choice;
    std::optional<Request> request;
  };
  const Case cases[] = {
      {std::nullopt, Choice{true, "high"}, std::nullopt},
      {toggleable, Choice{std::nullopt, "high"}, Request{true, "high", std::nullopt}},
      {toggleable, Choice{std::nullopt, "huge"}, Request{true, "low", std::nullopt}},
      {toggleable, Choice{false, "high"}, Request{false, std::nullopt, std::nullopt}},
      {toggleable, std::nullopt, Request{true, "low", std::nullopt}},
      {fixed, Choice{true, "high"}, Request{false, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProviderStore::reasoningRequest(c.capability, c.choice), c.request);
}

TEST_F(ChatHost, RepliesUseTheHostedModelWithTheSignedInToken) {
  auto fake = std::make_shared<FakeChatCredentials>();
  chatCredentials = fake;
  AppModel& m = makeModel();
  WendriftAI::ChatEngineHost& host = *m.chatEngine().host();
  const auto config = [&](const WendriftAI::Chat& chat) {
    auto task = host.replyConfig(chat);
    executor.runUntilIdle();
    return task.result();
  };
  WendriftAI::Chat chat;
  EXPECT_FALSE(config(chat));
  EXPECT_EQ(host.modelUnavailableMessage(), "No AI model is available right now.");
  m.service<QuorvaneSession>().models.set({hostedModel("deepseek-b", true, 4096)});
  EXPECT_EQ(host.defaultModel(), (WendriftAI::ModelRef{"quorvane", "deepseek-b"}));
  const std::optional<WendriftAI::ChatReplyConfig> made = config(chat);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->secret, "fake-token");
  EXPECT_EQ(made->model, "deepseek-b");
  EXPECT_EQ(made->maxOutput, 4096);
  EXPECT_FALSE(made->reasoning);
  fake->signedIn = false;
  EXPECT_FALSE(config(chat));
}

// The permissions that apply are those of the connection the tab runs against (its profile's
// default when it names none), else those of the active tab's, else the default connection's.
TEST_F(ChatHost, ToolsFollowThePermissionsOfTheConnectionThatApplies) {
  AppModel& m = makeModel();
  Connection saved;
  saved.id = "c1";
  saved.name = "Main";
  saved.host = "127.0.0.1";
  m.connectionsService().connections.set({saved});
  layOut({profile("p", "c1")}, {{"p", {tab("t1"), tab("n1", TabKind::notebook)}}}, "p", {{"p", "t1"}});
  WendriftAI::ChatEngineHost& host = *m.chatEngine().host();
  const auto offered = [&](const QString& tabID) {
    QStringList names;
    for (const WendriftAI::ToolSpec& spec : host.toolSpecs(tabID)) names.append(spec.name);
    return names;
  };
  EXPECT_TRUE(offered("t1").contains("run_query"));
  EXPECT_EQ(m.assistantToolsService().canWriteEditor("t1"), ToolPermission::ask);

  ConnectionPermissions schemaOff;
  schemaOff.tools = {{"accessSchema", ToolPermission::deny}, {"runQueries", ToolPermission::automatic},
                     {"readEditor", ToolPermission::automatic}};
  m.permissionsByConnection.set({{"c1", schemaOff}});
  EXPECT_EQ(m.assistantToolsService().toolCapabilities("t1"), (WendriftAI::Capabilities{true, false, false, false}));
  EXPECT_EQ(offered("t1"), (QStringList{"add_task", "next_task", "complete_task", "read_query"}));
  EXPECT_EQ(m.assistantToolsService().canWriteEditor("t1"), ToolPermission::deny);
  // A tab that is gone reads the active tab's connection.
  EXPECT_EQ(m.assistantToolsService().toolCapabilities("gone"), m.assistantToolsService().toolCapabilities("t1"));
  auto refused = host.runTool(WendriftAI::ToolCall{"call_0", "run_query", R"({"sql":"select 1"})"}, "t1", "chat");
  executor.runUntilIdle();
  ASSERT_TRUE(refused.isDone());
  EXPECT_EQ(refused.result(), "Permission denied: running queries is off.");
}

TEST_F(ChatHost, TheAssistantIsVisibleWhereItsPanelIsOpenOutsideTheAgentsProfile) {
  AppModel& m = makeModel();
  SessionTab open = tab("t1");
  open.assistantOpen = true;
  SessionTab agents = tab("m1");
  agents.assistantOpen = true;
  layOut({profile("p"), profile("mcp")}, {{"p", {open, tab("t2")}}, {"mcp", {agents}}}, "p", {{"p", "t1"}});
  EXPECT_TRUE(isAssistantVisible(m, "t1"));
  EXPECT_FALSE(isAssistantVisible(m, "t2"));
  EXPECT_FALSE(isAssistantVisible(m, "m1"));
  EXPECT_FALSE(isAssistantVisible(m, "gone"));

  // A pinned window shows the panel for the tab it has active in the active profile only.
  WindowState pinned, elsewhere;
  m.windowsService().registerWindow(pinned);
  m.windowsService().registerWindow(elsewhere);
  elsewhere.assistantPinned.set(true);
  elsewhere.activeTabByProfile.set({{"other", "t2"}, {"mcp", "m1"}});
  EXPECT_FALSE(isAssistantVisible(m, "t2"));
  EXPECT_FALSE(isAssistantVisible(m, "m1"));
  pinned.activeTabByProfile.set({{"p", "t2"}});
  EXPECT_FALSE(isAssistantVisible(m, "t2"));
  pinned.assistantPinned.set(true);
  EXPECT_TRUE(isAssistantVisible(m, "t2"));
  m.windowsService().unregisterWindow(pinned);
  m.windowsService().unregisterWindow(elsewhere);
}

TEST_F(ChatHost, NotificationsOfRepliesAndFailuresNameTheChatAndMessage) {
  AppModel& m = open();
  WendriftAI::ChatEngineHost& host = *m.chatEngine().host();
  host.notifyAssistantReplied("c1", "m1", "t1", "");
  host.notifyAssistantFailed("c1", "m2", "t1", "Sales");
  // A reply is durable: the same reply again leaves the record it holds.
  host.notifyAssistantReplied("c1", "m1", "t1", "Again");
  const NotificationsStore& store = m.service<NotificationsStore>();
  ASSERT_EQ(store.count(), 2);
  const AppNotification failed = store.transient->value("chatfail-c1-m2");
  EXPECT_EQ(failed.kind, AppNotification::Kind::chatFailed);
  EXPECT_EQ(failed.title, "Sales");
  EXPECT_EQ(failed.subtitle, "The assistant hit an error");
  const AppNotification reply = store.durable->value("chat-c1-m1");
  EXPECT_EQ(reply.kind, AppNotification::Kind::chatReply);
  EXPECT_EQ(reply.title, "New chat");
  EXPECT_EQ(reply.subtitle, "New assistant reply");
  EXPECT_EQ(reply.tabID, QString("t1"));
  host.notifyAssistantFailed("c2", "m3", "t1", "");
  EXPECT_EQ(store.transient->value("chatfail-c2-m3").title, "Assistant");
}

// The hosted chat end to end: the engine's request goes over TLS to the backend's chat endpoint
// with the signed-in token, the reply streams back into the transcript, and a failed turn is
// retried on the clock.
class HostedChat : public ChatHost, public HostedChatBackend {
 protected:
  HostedChat() {
    backend = config();
    chatCredentials = std::make_shared<FakeChatCredentials>();
  }
  bool pump(const std::function<bool()>& done) { return pumpUntil(executor, done); }
  static Server::Response recorded(const char* name) {
    QFile fixture(QString(WENDRIFT_SOURCE_DIR "/tests/fixtures/wire/") + name);
    EXPECT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray bytes = fixture.readAll();
    Server::Response response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    for (qsizetype at = 0; at < bytes.size(); at += 64) response.chunks.append(bytes.mid(at, 64));
    return response;
  }
  // A new chat of the tab, its (empty) transcript read, answered by the one hosted model.
  WendriftAI::Chat hostedChatOn(AppModel& m, const QString& tabID) {
    m.service<QuorvaneSession>().models.set({hostedModel("gpt-test", true)});
    const WendriftAI::Chat chat = m.chatEngine().newChat(tabID);
    m.chatEngine().didLoadMessages({}, chat.id);
    return chat;
  }
};

TEST_F(HostedChat, AReplyStreamsInIsRetriedAfterAFailureAndStops) {
  AppModel& m = open();
  m.service<QuorvaneSession>().models.set({hostedModel("gpt-test", true)});
  WendriftAI::ChatEngine& engine = m.chatEngine();
  const WendriftAI::Chat chat = engine.newChat("t1");
  engine.didLoadMessages({}, chat.id);
  const QString reply = QString::fromUtf8("Hello, caf\u00e9 \u2615!");

  replies.push_back(recorded("responses-text.sse"));
  ASSERT_TRUE(engine.send("hello", "t1"));
  ASSERT_TRUE(pump([&] { return !engine.isStreaming(chat.id); }));
  ASSERT_EQ(engine.messages(chat.id).size(), 2);
  EXPECT_EQ(engine.messages(chat.id).last().text, reply);
  ASSERT_EQ(turnRequests().size(), 1);
  EXPECT_EQ(turnRequests()[0].path, "/v2/chat");
  EXPECT_EQ(turnRequests()[0].header("Authorization"), "Bearer fake-token");

  // A server error: the turn waits on the clock to repeat the request, then the repeat's reply lands.
  replies.push_back(Server::status(503, R"({"error":{"message":"busy"}})"));
  replies.push_back(recorded("responses-text.sse"));
  ASSERT_TRUE(engine.send("again", "t1"));
  ASSERT_TRUE(pump([&] { return engine.retryStatus(chat.id).has_value() || !engine.isStreaming(chat.id); }));
  ASSERT_TRUE(engine.retryStatus(chat.id));
  EXPECT_EQ(turnRequests().size(), 2);
  clock->advance(std::chrono::seconds(60));
  ASSERT_TRUE(pump([&] { return !engine.isStreaming(chat.id); }));
  EXPECT_EQ(turnRequests().size(), 3);
  ASSERT_EQ(engine.messages(chat.id).size(), 4);
  EXPECT_EQ(engine.messages(chat.id).last().text, reply);

  // Stopped mid-stream: the engine lets go of the connection and the turn ends.
  Server::Response held = recorded("responses-text.sse");
  held.holdBefore = int(held.chunks.size()) - 2;
  replies.push_back(held);
  ASSERT_TRUE(engine.send("and again", "t1"));
  ASSERT_TRUE(pump([&] { return turnRequests().size() == 4 && api.openConnections() == 1; }))
      << turnRequests().size() << " turns, " << api.openConnections() << " open";
  engine.cancelReply(chat.id);
  ASSERT_TRUE(pump([&] { return !engine.isStreaming(chat.id) && api.openConnections() == 0; }));
  EXPECT_EQ(api.abandonedConnections(), 1);
  EXPECT_EQ(engine.messages(chat.id)[4].text, "and again");
  api.release();
}

// A whole tool turn over the wire: the model's reply calls suggest_changes_for_editor, the turn
// waits while the user reviews, the kept edit is written, the tool's answer goes back to the model
// in the next request under the call's id, and the model's closing reply lands.
TEST_F(HostedChat, AToolCallWaitsForTheReviewAndItsResultGoesBackToTheModel) {
  AppModel& m = open();
  m.documentStore().documentsByTab.modify([](auto& documents) {
    documents.insert("t1", Document{Document::Role::query, {{"c1", NotebookCellKind::sql, "select 1", 1}}});
  });
  WendriftAI::ChatEngine& engine = m.chatEngine();
  const WendriftAI::Chat chat = hostedChatOn(m, "t1");
  replies.push_back(toolCallReply("suggest_changes_for_editor", R"({\"sql\":\"select 2\"})"));
  replies.push_back(recorded("responses-text.sse"));

  auto& suggestions = m.service<EditSuggestionsService>();
  ASSERT_TRUE(engine.send("make it two", "t1"));
  ASSERT_TRUE(pump([&] { return suggestions.pendingEditSuggestion(chat.id, "call_0").has_value() || !engine.isStreaming(chat.id); }));
  ASSERT_TRUE(suggestions.pendingEditSuggestion(chat.id, "call_0"));
  EXPECT_TRUE(m.chatEngine().host()->isAwaitingUser(chat.id));
  // Nothing goes back to the model while the user decides.
  EXPECT_EQ(turnRequests().size(), 1);

  suggestions.decideAllHunks(chat.id, "call_0", HunkDecision::accept);
  ASSERT_TRUE(pump([&] { return !engine.isStreaming(chat.id); }));
  EXPECT_EQ(m.documentStore().cells("t1").first().source, "select 2");
  ASSERT_EQ(turnRequests().size(), 2);
  const QByteArray next = turnRequests()[1].body;
  EXPECT_TRUE(next.contains("call_0")) << next.toStdString();
  EXPECT_TRUE(next.contains("accepted")) << next.toStdString();
  EXPECT_EQ(engine.messages(chat.id).last().text, QString::fromUtf8("Hello, caf\u00e9 \u2615!"));
  EXPECT_FALSE(m.chatEngine().host()->isAwaitingUser(chat.id));
}

// The same over the throwaway server: the model's run_query reads a table set to ask, the approval
// shows, Allow runs it and the next request carries the result's summary.
TEST_F(HostedChat, AnApprovedRunQueryCallSendsItsSummaryBackToTheModel) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  WendriftTest::ServerSession pg(server);
  ASSERT_TRUE(pg.connected());
  pg.exec("DROP TABLE IF EXISTS hosted_turn_orders; CREATE TABLE hosted_turn_orders (id int, item text); "
          "INSERT INTO hosted_turn_orders VALUES (1, 'MARKER-ORDER-1'), (2, 'MARKER-ORDER-2')");
  AppModel& m = open();
  m.settingsService().healthCheckEnabled.set(false);
  m.schemaRefreshService().setSchemaRefreshEnabled(false);
  const Connection c = WendriftTest::testServerConnection(server);
  m.connectionsService().connections.set({c});
  ASSERT_FALSE(m.connectionsService().saveConnection(c, QString::fromStdString(server.scramPassword), std::nullopt));
  layOut({profile("p")}, {{"p", {tab("t1", TabKind::query, "c1")}}}, "p", {{"p", "t1"}});
  ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
  permissions.tableDefault = ToolPermission::automatic;
  permissions.tables.insert("hosted_turn_orders", TableAccessRule{ToolPermission::ask});
  m.permissionsByConnection.set({{"c1", permissions}});
  WendriftAI::ChatEngine& engine = m.chatEngine();
  const WendriftAI::Chat chat = hostedChatOn(m, "t1");
  replies.push_back(toolCallReply("run_query", R"({\"sql\":\"SELECT item FROM hosted_turn_orders ORDER BY id\"})"));
  replies.push_back(recorded("responses-text.sse"));
  ApprovalsService& approvals = m.approvalsService();
  ASSERT_TRUE(engine.send("what was ordered?", "t1"));
  ASSERT_TRUE(pump([&] { return approvals.pendingApproval(chat.id, "call_0").has_value() || !engine.isStreaming(chat.id); }));
  const std::optional<PendingApproval> asked = approvals.pendingApproval(chat.id, "call_0");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->askTables, QStringList{"hosted_turn_orders"});
  EXPECT_EQ(turnRequests().size(), 1);

  approvals.resolveApproval(chat.id, "call_0", ApprovalDecision::allow);
  ASSERT_TRUE(pump([&] { return !engine.isStreaming(chat.id); }));
  ASSERT_EQ(turnRequests().size(), 2);
  const QByteArray next = turnRequests()[1].body;
  EXPECT_TRUE(next.contains("call_0")) << next.toStdString();
  EXPECT_TRUE(next.contains("MARKER-ORDER-2")) << next.toStdString();
  EXPECT_EQ(engine.messages(chat.id).last().text, QString::fromUtf8("Hello, caf\u00e9 \u2615!"));

  auto cancelled = m.assistantToolsService().cancelAdHocRuns("t1");
  EXPECT_TRUE(pump([&] { return cancelled.isDone(); }));
  auto closed = m.analysisStore().closeEngines("t1");
  EXPECT_TRUE(pump([&] { return closed.isDone(); }));
  pg.exec("DROP TABLE IF EXISTS hosted_turn_orders");
}

}  // namespace
}  // namespace Wendrift::ModelTest
