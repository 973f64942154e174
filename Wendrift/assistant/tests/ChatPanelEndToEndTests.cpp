// The chat panel over the wire: the composer's question goes through the real chat engine to a TLS
// fake of the backend, the reply streams into the transcript with its SQL coloured, a run_query
// waits in its card until Allow runs it on the throwaway server, and a long chat pages up as it is
// scrolled. Each state is kept as a screenshot (WENDRIFT_SCREENSHOTS).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include <WendriftAI/AITexts.h>
#include <WendriftAI/ChatEngine.h>
#include <WendriftTest/PostgresTestServer.h>
#include <WendriftTest/Screenshots.h>
#include <WendriftTest/ServerSession.h>
#include <WendriftTest/TestServerConnection.h>

#include "account/QuorvaneSession.h"
#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "assistant/ChatTranscriptState.h"
#include "assistant/views/AssistantMarkdownText.h"
#include "assistant/views/ChatComposerBar.h"
#include "assistant/views/ChatMessageRows.h"
#include "assistant/views/ChatPanelView.h"
#include "assistant/views/ChatScrollView.h"
#include "assistant/views/ChatTranscriptView.h"
#include "assistant/views/ComposerTextView.h"
#include "assistant/views/ToolCallBox.h"
#include "database/service/ConnectionsService.h"
#include "mcp/ConnectionPermissions.h"
#include "model/AppModel.h"
#include "model/ChatCredentialProviding.h"
#include "model/tests/HostedChatBackend.h"
#include "model/tests/ModelTestSupport.h"
#include "results/AnalysisStore.h"
#include "schema/service/SchemaRefreshService.h"
#include "settings/SettingsService.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using Server = ModelTest::HostedChatBackend::Server;
using WendriftAI::ChatMessage;
using WendriftAI::ChatRole;

class SignedInCredentials final : public ChatCredentialProviding {
 public:
  bool isSignedIn() const override { return true; }
  WendriftKit::Task<QString> accessToken() override { co_return QStringLiteral("panel-token"); }
};

// One Responses event as the stream writes it.
QByteArray wireEvent(const QJsonObject& data) {
  return "event: " + data.value("type").toString().toUtf8() + "\ndata: " +
         QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

// A streamed text reply, one delta a chunk, that holds before the delta at `holdBefore` (-1: none)
// until the test releases it.
Server::Response streamedTextReply(const QStringList& deltas, int holdBefore = -1) {
  Server::Response response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  const QJsonObject item{{"id", "msg_p"}, {"type", "message"}, {"role", "assistant"}};
  response.chunks.append(
      wireEvent({{"type", "response.created"},
                 {"response", QJsonObject{{"id", "resp_p"}, {"status", "in_progress"}, {"output", QJsonArray()}}}}) +
      wireEvent({{"type", "response.output_item.added"}, {"output_index", 0}, {"item", item}}));
  for (const QString& delta : deltas) {
    response.chunks.append(wireEvent({{"type", "response.output_text.delta"},
                                      {"item_id", "msg_p"},
                                      {"output_index", 0},
                                      {"content_index", 0},
                                      {"delta", delta}}));
  }
  const QString whole = deltas.join(QString());
  QJsonObject done = item;
  done.insert("status", "completed");
  done.insert("content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", whole}}});
  response.chunks.append(
      wireEvent({{"type", "response.output_item.done"}, {"output_index", 0}, {"item", done}}) +
      wireEvent({{"type", "response.completed"},
                 {"response", QJsonObject{{"id", "resp_p"},
                                          {"status", "completed"},
                                          {"usage", QJsonObject{{"input_tokens", 20}, {"output_tokens", 40}}}}}}));
  // The first chunk is the head of the stream; the deltas follow it.
  if (holdBefore >= 0) response.holdBefore = holdBefore + 1;
  return response;
}

class ChatPanelOverTheWire : public ModelTest::ModelFixture, public ModelTest::HostedChatBackend {
 protected:
  void SetUp() override {
    backend = config();
    chatCredentials = std::make_shared<SignedInCredentials>();
    makeModel();
    KitTiming::setClock(clock.get());
    model->settingsService().healthCheckEnabled.set(false);
    model->schemaRefreshService().setSchemaRefreshEnabled(false);
    model->service<QuorvaneSession>().authState.set(QuorvaneKit::AuthedUser{"U-1", std::nullopt});
    QuorvaneKit::QuorvaneModel hosted;
    hosted.id = QStringLiteral("gpt-test");
    hosted.isDefault = true;
    model->service<QuorvaneSession>().models.set({hosted});
  }
  void TearDown() override {
    api.release();
    for (const QString& chat : revealedChats) ChatTranscriptState::shared().setRevealed(chat, std::nullopt);
    KitTiming::setClock(nullptr);
    ModelFixture::TearDown();
  }
  // Runs the executor and the event loop (the wire, the highlighter's answers) until `done`,
  // moving the manual clock by `tick` each pass for the views' waits. The highlighter's budget runs
  // on that clock too, so passes that wait for colours leave it still.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds tick = {}) {
    const bool reached = ModelTest::pumpUntil(executor, done, clock.get(), tick);
    executor.runUntilIdle();
    QApplication::processEvents();
    return reached;
  }
  void shoot(QWidget& widget, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(WendriftTest::saveScreenshot(widget, name)) << name.toStdString();
  }
  WendriftAI::ChatEngine& engine() { return model->chatEngine(); }
  ChatAssistantBody* assistantRow(ChatPanelView& panel, const QString& chatID) {
    const QList<ChatMessage> messages = engine().messages(chatID);
    for (qsizetype at = messages.size() - 1; at >= 0; --at) {
      if (messages[at].role != ChatRole::assistant || messages[at].kind != WendriftAI::ChatItemKind::text) continue;
      if (auto* body = qobject_cast<ChatAssistantBody*>(panel.transcript()->rowWidget(messages[at].id))) return body;
      if (QWidget* row = panel.transcript()->rowWidget(messages[at].id)) return row->findChild<ChatAssistantBody*>();
    }
    return nullptr;
  }
  ToolCallBox* toolBox(ChatPanelView& panel, const QString& chatID) {
    for (const ChatMessage& message : engine().messages(chatID)) {
      if (message.kind != WendriftAI::ChatItemKind::toolCall) continue;
      if (auto* box = qobject_cast<ToolCallBox*>(panel.transcript()->rowWidget(message.id))) return box;
    }
    return nullptr;
  }

  QStringList revealedChats;
};

TEST_F(ChatPanelOverTheWire, AQuestionStreamsItsReplyWithColouredSQLAndAnApprovalInItsCardRunsTheQuery) {
  WENDRIFT_REQUIRE_POSTGRES(server);
  WendriftTest::ServerSession pg(server);
  ASSERT_TRUE(pg.connected());
  pg.exec("DROP TABLE IF EXISTS panel_wire_orders; CREATE TABLE panel_wire_orders (id int, item text); "
          "INSERT INTO panel_wire_orders VALUES (1, 'PANEL-ORDER-1'), (2, 'PANEL-ORDER-2')");
  const Connection c = WendriftTest::testServerConnection(server);
  model->connectionsService().connections.set({c});
  ASSERT_FALSE(model->connectionsService().saveConnection(c, QString::fromStdString(server.scramPassword), std::nullopt));
  layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("t1", TabKind::query, c.id)}}}, "p", {{"p", "t1"}});
  ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
  permissions.tableDefault = ToolPermission::automatic;
  permissions.tables.insert("panel_wire_orders", TableAccessRule{ToolPermission::ask});
  model->permissionsByConnection.set({{c.id, permissions}});

  ChatPanelView panel(*model, nullptr, "t1", 372);
  panel.resize(372, 640);
  panel.show();
  ASSERT_TRUE(pump([&] { return panel.content() == ChatPanelView::Content::ready; }, std::chrono::milliseconds(1)));
  ASSERT_EQ(panel.composerSlot(), ChatPanelView::ComposerSlot::composer);
  ASSERT_NE(panel.composer(), nullptr);

  // The question typed in the composer and sent with Return; the reply holds after its SQL block.
  const QString sql = QStringLiteral("SELECT item, count(*) AS n\nFROM panel_wire_orders\nGROUP BY item\nORDER BY n DESC;");
  replies.push_back(streamedTextReply({QStringLiteral("Here is a query that counts the orders by item:\n\n"),
                                       QStringLiteral("```sql\n") + sql + QStringLiteral("\n```\n\n"),
                                       QStringLiteral("Run it to see which item sells the most.")},
                                      2));
  ComposerTextView& input = *panel.composer()->textView();
  input.setFocus();
  QTest::keyClicks(&input, QStringLiteral("Which item sells the most?"));
  shoot(panel, "chat-e2e-1-question-typed");
  QTest::keyClick(&input, Qt::Key_Return);
  EXPECT_EQ(input.toPlainText(), QString()) << "the engine took the text";
  const auto chat = engine().activeChat("t1");
  ASSERT_TRUE(chat);
  revealedChats << chat->id;

  // Streaming: the partial reply shows its SQL block, coloured once the highlighter answers.
  ChatAssistantBody* body = nullptr;
  WendCodeBlock* block = nullptr;
  ASSERT_TRUE(pump([&] {
    body = assistantRow(panel, chat->id);
    if (!body || body->markdown()->codeBlocks().isEmpty()) return false;
    block = body->markdown()->codeBlocks().first();
    return block->runs().has_value() && block->codeView()->toPlainText() == sql;
  }));
  EXPECT_TRUE(engine().isStreaming(chat->id));
  EXPECT_EQ(panel.composer()->sendMode(), ChatComposerBar::SendMode::stop);
  EXPECT_EQ(block->languageLabel(), "SQL");
  EXPECT_FALSE(body->markdown()->content().text.contains("Run it")) << "held before the last delta";
  {
    QTextCursor cursor(block->codeView()->document());
    cursor.setPosition(1);  // inside "SELECT"
    EXPECT_EQ(cursor.charFormat().foreground().color(), ThemeHolder::shared().palette->sqlKeyword);
    cursor.setPosition(sql.indexOf("count") + 1);
    EXPECT_NE(cursor.charFormat().foreground().color(), ThemeHolder::shared().palette->sqlKeyword);
  }
  ASSERT_EQ(turnRequests().size(), 1);
  EXPECT_EQ(turnRequests()[0].header("Authorization"), "Bearer panel-token");
  EXPECT_TRUE(turnRequests()[0].body.contains("Which item sells the most?"));
  shoot(panel, "chat-e2e-2-reply-streaming");

  api.release();
  ASSERT_TRUE(pump([&] { return !engine().isStreaming(chat->id); }));
  ASSERT_TRUE(pump([&] {
    ChatAssistantBody* shown = assistantRow(panel, chat->id);
    return shown && shown->markdown()->content().text.endsWith("sells the most.");
  }));
  EXPECT_EQ(panel.composer()->sendMode(), ChatComposerBar::SendMode::send);
  shoot(panel, "chat-e2e-3-reply-done");

  // The next question gets a run_query on a table set to ask: its card waits with the approval.
  // The endpoint gives the arguments only in their done event, as some do; the card still asks
  // about the query the model wrote, not about a call with no SQL.
  replies.push_back(toolCallReply("run_query", R"({\"sql\":\"SELECT item FROM panel_wire_orders ORDER BY id\"})",
                                  Arguments::onlyInTheDoneEvent));
  replies.push_back(streamedTextReply({QStringLiteral("The orders are PANEL-ORDER-1 and PANEL-ORDER-2.")}));
  QTest::keyClicks(&input, QStringLiteral("Run it for me"));
  QTest::keyClick(&input, Qt::Key_Return);
  ToolCallBox* card = nullptr;
  ASSERT_TRUE(pump([&] {
    card = toolBox(panel, chat->id);
    return (card && card->approvalBlock()) || !engine().isStreaming(chat->id);
  }));
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->approvalBlock(), nullptr);
  EXPECT_EQ(card->mark(), ToolCallMark::approval);
  EXPECT_EQ(card->box().pendingTables, QStringList{"panel_wire_orders"});
  ASSERT_NE(card->approvalQuery(), nullptr);
  EXPECT_TRUE(card->approvalQuery()->content().text.contains("panel_wire_orders"));
  EXPECT_EQ(turnRequests().size(), 2) << "nothing goes back to the model while the user decides";
  ASSERT_TRUE(pump([&] {
    const auto blocks = card->approvalQuery()->codeBlocks();
    return !blocks.isEmpty() && blocks.first()->runs().has_value();
  }));
  shoot(panel, "chat-e2e-4-approval");

  // Allow in the card: the query runs on the server and the next request carries its rows.
  QAbstractButton* allow = card->decisionButton(ApprovalDecision::allow);
  ASSERT_NE(allow, nullptr);
  QTest::mouseClick(allow, Qt::LeftButton);
  ASSERT_TRUE(pump([&] { return !engine().isStreaming(chat->id); }));
  ASSERT_EQ(turnRequests().size(), 3);
  const QByteArray next = turnRequests()[2].body;
  EXPECT_TRUE(next.contains("call_0")) << next.toStdString();
  EXPECT_TRUE(next.contains("PANEL-ORDER-2")) << next.toStdString();
  EXPECT_FALSE(model->approvalsService().pendingApproval(chat->id, "call_0"));
  ASSERT_TRUE(pump([&] { return toolBox(panel, chat->id) && toolBox(panel, chat->id)->mark() == ToolCallMark::finished; }));
  EXPECT_EQ(toolBox(panel, chat->id), card) << "the same card, now finished";
  EXPECT_EQ(card->approvalBlock(), nullptr);
  EXPECT_EQ(engine().messages(chat->id).last().text, "The orders are PANEL-ORDER-1 and PANEL-ORDER-2.");
  card->setExpanded(true);
  ASSERT_TRUE(pump([&] { return card->detail().has_value(); }));
  const QString detail = card->detailTexts().join("|");
  EXPECT_TRUE(detail.contains("2 row(s)") && detail.contains("FROM panel_wire_orders")) << detail.toStdString();
  shoot(panel, "chat-e2e-5-tool-finished");
  const QScrollBar* followed = panel.transcript()->scrollView()->verticalScrollBar();
  EXPECT_EQ(followed->value(), followed->maximum()) << "the transcript follows the turn to its end";

  panel.hide();
  auto cancelled = model->assistantToolsService().cancelAdHocRuns("t1");
  EXPECT_TRUE(pump([&] { return cancelled.isDone(); }));
  auto closed = model->analysisStore().closeEngines("t1");
  EXPECT_TRUE(pump([&] { return closed.isDone(); }));
  pg.exec("DROP TABLE IF EXISTS panel_wire_orders");
}

TEST_F(ChatPanelOverTheWire, AThousandMessageChatPagesUpAsItIsScrolledToTheTop) {
  layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("t1")}}}, "p", {{"p", "t1"}});
  WendriftAI::Chat chat;
  chat.id = "long";
  chat.tabID = "t1";
  chat.title = "A long chat";
  engine().load({chat}, {{"long", 1000}});
  QList<ChatMessage> messages;
  for (int i = 0; i < 1000; ++i) {
    ChatMessage m;
    m.id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
    m.chatID = "long";
    m.role = i % 2 ? ChatRole::assistant : ChatRole::user;
    m.text = i % 2 ? QStringLiteral("Answer **%1**: `select %1;` and some words to wrap the line across the panel.").arg(i)
                   : QStringLiteral("Question %1?").arg(i);
    messages << m;
  }
  engine().didLoadMessages(messages, "long");
  revealedChats << "long";

  ChatPanelView panel(*model, nullptr, "t1", 372);
  panel.resize(372, 640);
  panel.show();
  ASSERT_TRUE(pump([&] { return panel.content() == ChatPanelView::Content::ready; }, std::chrono::milliseconds(1)));
  ChatTranscriptView& transcript = *panel.transcript();
  ASSERT_TRUE(pump([&] { return !transcript.rowIDs().isEmpty(); }));
  const int first = int(transcript.rowIDs().size());
  EXPECT_EQ(first, initialRevealCount(messages));
  EXPECT_LT(first, 1000);
  EXPECT_EQ(transcript.rowIDs().last(), "m0999");
  ASSERT_NE(transcript.pagingRow(), nullptr);
  QScrollBar* bar = transcript.scrollView()->verticalScrollBar();
  EXPECT_GT(bar->value(), 0) << "opens at the bottom";
  EXPECT_GE(bar->value(), bar->maximum() - 8);
  shoot(panel, "chat-e2e-6-long-chat-bottom");

  // Scrolled into the top, each time: the page's wait, then earlier rows above those shown, the
  // row that was at the top staying where it was; until the first message shows and the paging row
  // goes.
  int shown = first;
  int pages = 0;
  while (transcript.pagingRow() && pages < 200) {
    const QString topID = transcript.rowIDs().first();
    bar->setValue(bar->value() - 1);  // moving up, so the top is reached by scrolling
    bar->setValue(0);
    QApplication::processEvents();
    ASSERT_TRUE(transcript.isLoadingEarlier()) << "page " << pages;
    clock->advance(std::chrono::milliseconds(499));
    executor.runUntilIdle();
    ASSERT_EQ(int(transcript.rowIDs().size()), shown) << "the page waits half a second";
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pump([&] { return !transcript.isLoadingEarlier() && int(transcript.rowIDs().size()) > shown; }))
        << "page " << pages;
    const int now = int(transcript.rowIDs().size());
    EXPECT_EQ(std::optional<int>(now), revealEarlierPage(shown, messages)) << "page " << pages;
    ASSERT_EQ(transcript.rowIDs()[now - shown], topID) << "the earlier rows go above";
    EXPECT_EQ(transcript.rowIDs().last(), "m0999");
    ASSERT_TRUE(pump([&] { return !transcript.scrollView()->isHolding(); }, std::chrono::milliseconds(20)));
    QWidget* kept = transcript.rowWidget(topID);
    ASSERT_NE(kept, nullptr);
    EXPECT_GT(bar->value(), 0) << "the view stays on the rows it showed, page " << pages;
    EXPECT_NEAR(kept->mapTo(transcript.scrollView()->viewport(), QPoint()).y(), 0, 64) << "page " << pages;
    shown = now;
    if (++pages == 1) shoot(panel, "chat-e2e-7-long-chat-paged-up");
  }
  EXPECT_GT(pages, 1);
  EXPECT_EQ(shown, 1000);
  EXPECT_EQ(transcript.rowIDs().first(), "m0000");
  bar->setValue(0);
  QApplication::processEvents();
  EXPECT_FALSE(transcript.isLoadingEarlier()) << "nothing earlier to load";
  shoot(panel, "chat-e2e-8-long-chat-top");
  panel.hide();
}

TEST_F(ChatPanelOverTheWire, AReplyPastTheEventCapSaysItWasTooLargeAndIsNotAskedAgain) {
  layOut({ModelTest::profile("p")}, {{"p", {ModelTest::tab("t1")}}}, "p", {{"p", "t1"}});
  ChatPanelView panel(*model, nullptr, "t1", 372);
  panel.resize(372, 640);
  panel.show();
  ASSERT_TRUE(pump([&] { return panel.content() == ChatPanelView::Content::ready; }, std::chrono::milliseconds(1)));
  ASSERT_NE(panel.composer(), nullptr);
  // One event line that never ends within the cap; were it retried, the next answer would be taken.
  Server::Response huge;
  huge.headers = {{"Content-Type", "text/event-stream"}};
  huge.chunks = {QByteArray("data: {\"type\":\"response.output_text.delta\",\"delta\":\"") +
                 QByteArray(17 * 1024 * 1024, 'x')};
  replies.push_back(huge);
  replies.push_back(streamedTextReply({QStringLiteral("A second try.")}));
  ComposerTextView& input = *panel.composer()->textView();
  input.setFocus();
  QTest::keyClicks(&input, QStringLiteral("Dump everything"));
  QTest::keyClick(&input, Qt::Key_Return);
  const auto chat = engine().activeChat("t1");
  ASSERT_TRUE(chat);
  revealedChats << chat->id;
  ChatFailureCard* card = nullptr;
  // Until the reply fails, or a retry is announced (the clock stands, so none would start).
  ASSERT_TRUE(pump([&] {
    if (engine().retryStatus(chat->id)) return true;
    for (const ChatMessage& message : engine().messages(chat->id))
      if (message.failed) card = qobject_cast<ChatFailureCard*>(panel.transcript()->rowWidget(message.id));
    return card && !engine().isStreaming(chat->id);
  }));
  EXPECT_FALSE(engine().retryStatus(chat->id)) << "no retry was announced";
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->text(), QString::fromUtf8(WendriftAI::Texts::kReplyTooLarge));
  EXPECT_EQ(turnRequests().size(), 1) << "the reply is not downloaded again";
  shoot(panel, "chat-e2e-9-reply-too-large");
  panel.hide();
}

}  // namespace
}  // namespace Wendrift
