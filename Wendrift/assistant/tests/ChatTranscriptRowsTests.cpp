#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextLayout>
#include <QWheelEvent>

#include <WendriftAI/ChatEngine.h>
#include <WendriftSQL/SQLFormatter.h>
#include <WendriftTest/Screenshots.h>

#include "assistant/ApprovalsService.h"
#include "assistant/ChatTranscriptState.h"
#include "assistant/EditDiff.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "assistant/views/ChatMessageRows.h"
#include "assistant/views/ChatScrollView.h"
#include "assistant/views/ChatTranscriptView.h"
#include "assistant/views/ToolCallBox.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "ui/KitTiming.h"
#include "ui/theme/ThemeHolder.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using WendriftAI::ChatItemKind;
using WendriftAI::ChatMessage;
using WendriftAI::ChatRole;
using WendriftAI::RetryStatus;

// Sees every event its watched objects receive.
class EventCounter : public QObject {
 public:
  explicit EventCounter(std::function<void(QEvent*)> seen) : m_seen(std::move(seen)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    m_seen(event);
    return false;
  }

 private:
  std::function<void(QEvent*)> m_seen;
};

TEST(ChatRetryStatusText, CountdownAndCounter) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
  const struct {
    std::int64_t attempt, max;
    std::optional<qint64> msLeft;
    const char* text;
  } cases[] = {
      {2, 11, 4200, "Rate limited \u2014 retrying in 5s (attempt 1/10)"},
      {2, 11, 0, "Rate limited \u2014 retrying\u2026 (attempt 1/10)"},
      {2, 11, -3000, "Rate limited \u2014 retrying\u2026 (attempt 1/10)"},
      {3, 11, 200, "Rate limited \u2014 retrying in 1s (attempt 2/10)"},
      {1, 1, 1000, "Rate limited \u2014 retrying in 1s (attempt 1/1)"},
      {0, 0, std::nullopt, "Rate limited \u2014 retrying\u2026 (attempt 1/1)"},
      {12, 1001, 61000, "Rate limited \u2014 retrying in 61s (attempt 11/1000)"},
  };
  for (const auto& c : cases) {
    RetryStatus status{c.attempt, c.max, QStringLiteral("Rate limited"), QStringLiteral("429"), std::nullopt};
    if (c.msLeft) status.retryAt = now.addMSecs(*c.msLeft);
    EXPECT_EQ(retryStatusText(status, now), QString::fromUtf8(c.text)) << c.attempt << " " << c.msLeft.value_or(-1);
  }
}

TEST(ToolCallBoxMarks, TheNineMarksInOrderAndCancelledOnlyFromTheFirstLine) {
  const auto box = [](std::optional<QString> result) {
    ToolBox b;
    b.name = QStringLiteral("run_query");
    b.result = std::move(result);
    return b;
  };
  ToolBox pending = box(std::nullopt);
  pending.pendingTables = QStringList{QStringLiteral("orders")};
  pending.staged = true;
  pending.running = true;
  EXPECT_EQ(toolCallMark(pending), ToolCallMark::approval);
  ToolBox staged = box(std::nullopt);
  staged.staged = true;
  staged.running = true;
  staged.canStop = true;
  EXPECT_EQ(toolCallMark(staged), ToolCallMark::staged);
  ToolBox stop = box(std::nullopt);
  stop.running = true;
  stop.canStop = true;
  EXPECT_EQ(toolCallMark(stop), ToolCallMark::stopButton);
  stop.canStop = false;
  EXPECT_EQ(toolCallMark(stop), ToolCallMark::spinner);

  const struct {
    std::optional<QString> result;
    ToolCallMark mark;
  } results[] = {
      {QStringLiteral("Denied by permissions: run_query error: no"), ToolCallMark::denied},
      {QStringLiteral("Permission denied: orders"), ToolCallMark::denied},
      {QStringLiteral("The user denied access to orders."), ToolCallMark::denied},
      {QStringLiteral("Access to table \"x\" is off"), ToolCallMark::denied},
      {QStringLiteral("The query was cancelled by the user."), ToolCallMark::cancelled},
      {QStringLiteral("The query was cancelled"), ToolCallMark::cancelled},
      {QStringLiteral("Run stopped: cancelled by the user"), ToolCallMark::cancelled},
      // Rows holding the words: a finished query, not a cancellation.
      {QStringLiteral("2 rows\nid | note\n1 | order cancelled by the user\n2 | ok"), ToolCallMark::finished},
      {QStringLiteral("note\nThe query was cancelled by the user."), ToolCallMark::finished},
      {QStringLiteral("the query was cancelled"), ToolCallMark::finished},
      {QStringLiteral("run_query error: relation \"x\" does not exist"), ToolCallMark::error},
      {QStringLiteral("ok\nrun_query error: only on the second line"), ToolCallMark::finished},
      {std::nullopt, ToolCallMark::neverFinished},
      {QString(), ToolCallMark::finished},
  };
  for (const auto& r : results) EXPECT_EQ(toolCallMark(box(r.result)), r.mark) << r.result.value_or("<none>").toStdString();
  EXPECT_EQ(toolCallMarkHelp(ToolCallMark::cancelled), QStringLiteral("Cancelled by you."));
  EXPECT_EQ(toolCallMarkHelp(ToolCallMark::neverFinished),
            QString::fromUtf8("Cancelled \u2014 the run was stopped before this call finished."));
  EXPECT_EQ(toolCallMarkHelp(ToolCallMark::error), QStringLiteral("This tool call returned an error."));
  EXPECT_EQ(toolCallMarkHelp(ToolCallMark::finished), QString());
}

TEST(ToolCallBoxSQL, TheFenceOutrunsTheStatementsBackticksAndTheShownFormIsTheSameStatement) {
  const struct {
    const char* sql;
    const char* fence;
  } fences[] = {
      {"select 1", "```"},
      {"select '`' as a", "```"},
      {"select '```' as a, 1", "````"},
      {"select '````' as b\n-- ``` \n[x]: http://example.com", "`````"},
  };
  for (const auto& f : fences) {
    const QString sql = QString::fromUtf8(f.sql);
    const QString fence = QString::fromUtf8(f.fence);
    EXPECT_EQ(sqlCodeFence(sql), fence + "sql\n" + sql + "\n" + fence) << f.sql;
    // Rendered, the whole statement stays one code block: nothing of it becomes Markdown.
    AssistantMarkdownView view;
    view.setContent({sqlCodeFence(sql), QStringLiteral("dark"), 1});
    ASSERT_EQ(view.codeBlocks().size(), 1) << f.sql;
    EXPECT_EQ(view.codeBlocks().first()->code(), sql);
    EXPECT_TRUE(view.proseViews().isEmpty() || view.proseViews().first()->toPlainText().trimmed().isEmpty()) << f.sql;
  }

  const QString plain = QStringLiteral("select a, b from t where c = 'Mixed Case' order by 1");
  const QString formatted = QString::fromStdU16String(WendriftSQL::SQLFormatter::format(plain.toStdU16String()));
  ASSERT_NE(formatted, plain);
  EXPECT_EQ(approvalShownSQL(plain), formatted);
  EXPECT_TRUE(sqlReadsAsSameStatement(plain, formatted));
  EXPECT_TRUE(sqlReadsAsSameStatement("select a from t", "SELECT A\nFROM T"));
  EXPECT_FALSE(sqlReadsAsSameStatement("select 'a' from t", "SELECT 'A' FROM t"));
  EXPECT_FALSE(sqlReadsAsSameStatement("select \"a\" from t", "SELECT \"A\" FROM t"));
  EXPECT_FALSE(sqlReadsAsSameStatement("select a from t", "SELECT a FROM t WHERE false"));

  EXPECT_EQ(approvalRequestText({"orders", "public.customers"}),
            QString::fromUtf8("The assistant wants to read \u201Corders\u201D, \u201Cpublic.customers\u201D, which you set "
                              "to Ask."));
  // What the user allows is said plainly: a system view by what it shows, code by what it may do.
  EXPECT_EQ(approvalRequestText({"orders", "pg_stat_activity", "public.leak()"}),
            QString::fromUtf8("The assistant wants to read \u201Corders\u201D, \u201Cpg_stat_activity\u201D (other "
                              "sessions' query texts), which you set to Ask. The query runs code outside PostgreSQL's "
                              "built-in catalog: \u201Cpublic.leak()\u201D. This code may read any table and may "
                              "change data."));
  const QString exact(4096, u'a');
  EXPECT_EQ(toolDetailShownText(exact), exact);
  EXPECT_EQ(toolDetailShownText(exact + "b"), exact + QString::fromUtf8("\n\u2026(truncated)"));
  // 4,096 characters, not bytes, and never half a pair.
  const QString emoji = QString::fromUtf8("\U0001F600").repeated(2000);
  EXPECT_EQ(toolDetailShownText(emoji), emoji + QString::fromUtf8("\n\u2026(truncated)"));
}

// A left-button drag from `from` to `to` in `widget`, delivered to it as the window would while it
// holds the mouse from the press on.
void dragAcross(QWidget* widget, QPoint from, QPoint to) {
  const auto send = [widget](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(widget->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

class ChatTranscriptRows : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    KitTiming::setClock(clock.get());
    chatID = engine().newChat(QStringLiteral("t1")).id;
  }
  void TearDown() override {
    ChatTranscriptState::shared().setRevealed(chatID, std::nullopt);
    KitTiming::setClock(nullptr);
    ModelFixture::TearDown();
  }
  WendriftAI::ChatEngine& engine() { return model->chatEngine(); }
  ChatMessage message(const QString& id, ChatRole role, const QString& text, ChatItemKind kind = ChatItemKind::text) {
    ChatMessage m;
    m.id = id;
    m.chatID = chatID;
    m.role = role;
    m.text = text;
    m.kind = kind;
    return m;
  }
  ChatMessage toolCall(const QString& id, const QString& callID, const QString& sql) {
    ChatMessage m = message(id, ChatRole::assistant, QString(), ChatItemKind::toolCall);
    m.toolCallID = callID;
    m.toolName = QStringLiteral("run_query");
    m.toolArgs = QStringLiteral("{\"sql\":\"%1\"}").arg(sql);
    return m;
  }
  void setMessages(const QList<ChatMessage>& messages) {
    engine().messagesByChat.modify([&](auto& map) { map[chatID] = messages; });
  }
  ToolCallBox* box(ChatTranscriptView& view, const QString& id) { return qobject_cast<ToolCallBox*>(view.rowWidget(id)); }
  // Runs until every code block shown is coloured, which settles their heights, and the view with
  // them.
  void settleColoured(ChatTranscriptView& view) {
    const auto coloured = [&] {
      QApplication::processEvents();
      for (const QString& id : view.rowIDs()) {
        if (auto* body = qobject_cast<ChatAssistantBody*>(view.rowWidget(id)); body && !body->markdown()->isColoured())
          return false;
      }
      return true;
    };
    ASSERT_TRUE(executor.runUntil(coloured, std::chrono::seconds(60)));
    executor.runUntilIdle();
    QApplication::processEvents();
  }
  QString chatID;
};

TEST_F(ChatTranscriptRows, RowsKeepTheirWidgetsAndRedrawOnlyWhenTheirInputsChange) {
  setMessages({message("u1", ChatRole::user, "How many orders?"),
               message("a1", ChatRole::assistant, "There are **42** orders."),
               message("u2", ChatRole::user, "And customers?"),
               message("a2", ChatRole::assistant, "")});
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 600);
  view.show();
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs(), (QStringList{"u1", "a1", "u2"})) << "an empty reply has no row";
  auto* first = qobject_cast<ChatAssistantBody*>(view.rowWidget("a1"));
  ASSERT_NE(first, nullptr);
  QWidget* bubble = view.rowWidget("u1");
  const int firstDraws = first->markdown()->rebuildCount();

  // A delta of the live reply, twice in one turn: one draw of the live row, no other row redrawn.
  engine().streamingChats.set({chatID});
  executor.runUntilIdle();
  ASSERT_NE(view.statusRow(), nullptr);
  EXPECT_EQ(view.statusRow()->kind(), ChatStatusRow::Kind::typing);
  engine().liveReplyByChat.set(chatID, {"a2", "Nine"});
  executor.runUntilIdle();
  auto* live = qobject_cast<ChatAssistantBody*>(view.rowWidget("a2"));
  ASSERT_NE(live, nullptr);
  const int liveDraws = live->markdown()->rebuildCount();
  const int refreshes = view.refreshCount();
  // Deltas within a frame of that drawing, in turns of their own, wait for the frame's end and are
  // drawn there together.
  engine().liveReplyByChat.set(chatID, {"a2", "Nine hun"});
  executor.runUntilIdle();
  clock->advance(std::chrono::milliseconds(10));
  engine().liveReplyByChat.set(chatID, {"a2", "Nine hundred"});
  executor.runUntilIdle();
  EXPECT_EQ(live->markdown()->rebuildCount(), liveDraws);
  clock->advance(std::chrono::milliseconds(6));
  executor.runUntilIdle();
  EXPECT_EQ(view.refreshCount(), refreshes) << "a delta touches the live row only";
  EXPECT_EQ(live->markdown()->rebuildCount(), liveDraws + 1);
  EXPECT_EQ(live->markdown()->content().text, "Nine hundred");
  // A delta after a pause is drawn on its own turn; one in the same turn as a full refresh is
  // drawn by it.
  clock->advance(std::chrono::milliseconds(40));
  engine().liveReplyByChat.set(chatID, {"a2", "Nine hundred and"});
  executor.runUntilIdle();
  EXPECT_EQ(live->markdown()->content().text, "Nine hundred and");
  engine().liveReplyByChat.set(chatID, {"a2", "Nine hundred and six"});
  engine().retryStatusByChat.modify([](auto&) {});
  executor.runUntilIdle();
  EXPECT_EQ(live->markdown()->content().text, "Nine hundred and six");
  EXPECT_EQ(view.refreshCount(), refreshes + 1);
  EXPECT_EQ(live->markdown()->rebuildCount(), liveDraws + 3);

  // Another message changes: the first reply keeps its widget and is not drawn again.
  setMessages({message("u1", ChatRole::user, "How many orders?"),
               message("a1", ChatRole::assistant, "There are **42** orders."),
               message("u2", ChatRole::user, "And customers, by region?"),
               message("a2", ChatRole::assistant, "")});
  executor.runUntilIdle();
  EXPECT_EQ(view.rowWidget("a1"), first);
  EXPECT_EQ(view.rowWidget("u1"), bubble);
  EXPECT_EQ(first->markdown()->rebuildCount(), firstDraws);
  EXPECT_EQ(qobject_cast<ChatUserBubble*>(view.rowWidget("u2"))->text(), "And customers, by region?");
  EXPECT_EQ(view.rowWidget("a2"), live);

  // The reply ends stopped: the same row, now with the marker; the failure card offers Retry only
  // while its reply is the last message.
  engine().streamingChats.set({});
  engine().liveReplyByChat.remove(chatID);
  ChatMessage stopped = message("a2", ChatRole::assistant, "Nine hundred");
  stopped.stopped = true;
  ChatMessage failed = message("f1", ChatRole::assistant, "The provider is unavailable.");
  failed.failed = true;
  setMessages({message("u1", ChatRole::user, "How many orders?"),
               message("a1", ChatRole::assistant, "There are **42** orders."), stopped, failed});
  executor.runUntilIdle();
  EXPECT_EQ(view.statusRow(), nullptr);
  EXPECT_EQ(view.rowWidget("a2"), live);
  EXPECT_TRUE(live->showsStopped());
  auto* card = qobject_cast<ChatFailureCard*>(view.rowWidget("f1"));
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->retryButton()->isVisibleTo(card));
  setMessages({message("u1", ChatRole::user, "How many orders?"), failed, message("u3", ChatRole::user, "Again")});
  executor.runUntilIdle();
  EXPECT_EQ(view.rowWidget("f1"), card);
  EXPECT_FALSE(card->retryButton()->isVisibleTo(card));
  EXPECT_EQ(view.rowWidget("a1"), nullptr);
  EXPECT_EQ(view.rowIDs(), (QStringList{"u1", "f1", "u3"}));
}

TEST_F(ChatTranscriptRows, AUserBubbleShowsEveryLineAndBreaksALongToken) {
  const QString lines = QStringLiteral("Run this for me:\nupdate orders set status = 'shipped' where id = 7\nRETURNING *\"}");
  const QString token = QStringLiteral("https://example.com/") + QString(160, u'x') + QStringLiteral("/end");
  setMessages({message("u1", ChatRole::user, lines), message("u2", ChatRole::user, token),
               message("u3", ChatRole::user, "Short")});
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 700);
  view.show();
  for (int i = 0; i < 3; ++i) {
    executor.runUntilIdle();
    QApplication::processEvents();
  }
  for (const char* id : {"u1", "u2", "u3"}) {
    auto* bubble = qobject_cast<ChatUserBubble*>(view.rowWidget(id));
    ASSERT_NE(bubble, nullptr);
    // Its text view, as the pointer coming over it builds it (asleep it draws the same pixels).
    bubble->setAwake(true);
    QWidget* text = bubble->label();
    ASSERT_NE(text, nullptr);
    // Every character drawn inside the text's box, the box inside the row.
    const QString shown = bubble->text();
    QTextLayout layout(shown, text->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    int lineCount = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(text->width());
      height += line.height();
      ++lineCount;
      EXPECT_LE(line.naturalTextWidth(), text->width() + 1) << id;
    }
    layout.endLayout();
    EXPECT_GE(text->height() + 1, int(height)) << id << ": " << lineCount << " lines";
    const QRect inRow(text->mapTo(bubble, QPoint(0, 0)), text->size());
    EXPECT_TRUE(bubble->rect().contains(inRow)) << id;
    EXPECT_LE(bubble->width(), 372 - 32) << id;
  }
  EXPECT_EQ(qobject_cast<ChatUserBubble*>(view.rowWidget("u2"))->text(), token);
}

TEST_F(ChatTranscriptRows, TheQueuedPillWinsAndTheRetryPillCountsDown) {
  setMessages({message("u1", ChatRole::user, "Hi")});
  engine().streamingChats.set({chatID});
  engine().queuedChats.set({chatID});
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count(), Qt::UTC);
  engine().retryStatusByChat.set({{chatID, RetryStatus{2, 11, "Rate limited", "HTTP 429", now.addMSecs(2500)}}});
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  ASSERT_NE(view.statusRow(), nullptr);
  EXPECT_EQ(view.statusRow()->kind(), ChatStatusRow::Kind::queued);
  EXPECT_EQ(view.statusRow()->text(), QString::fromUtf8("Queued\u2026"));
  engine().queuedChats.set({});
  executor.runUntilIdle();
  EXPECT_EQ(view.statusRow()->kind(), ChatStatusRow::Kind::retry);
  EXPECT_EQ(view.statusRow()->text(), QString::fromUtf8("Rate limited \u2014 retrying in 3s (attempt 1/10)"));
  clock->advance(std::chrono::seconds(1));
  executor.runUntilIdle();
  EXPECT_EQ(view.statusRow()->text(), QString::fromUtf8("Rate limited \u2014 retrying in 2s (attempt 1/10)"));
  clock->advance(std::chrono::seconds(2));
  executor.runUntilIdle();
  EXPECT_EQ(view.statusRow()->text(), QString::fromUtf8("Rate limited \u2014 retrying\u2026 (attempt 1/10)"));
}

TEST_F(ChatTranscriptRows, ScrollingIntoTheTopRevealsOnePageAfterItsWait) {
  QList<ChatMessage> messages;
  for (int i = 0; i < 100; ++i)
    messages << message(QStringLiteral("m%1").arg(i), i % 2 ? ChatRole::assistant : ChatRole::user,
                        QStringLiteral("Message %1").arg(i));
  setMessages(messages);
  ChatTranscriptState::shared().setRevealed(chatID, 40);
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 500);
  view.show();
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs().size(), 40);
  EXPECT_EQ(view.rowIDs().first(), "m60");
  ASSERT_NE(view.pagingRow(), nullptr);
  EXPECT_EQ(view.pagingRow()->text(), "Scroll up for earlier messages");

  view.loadEarlier();
  view.loadEarlier();  // a second arrival while loading starts nothing
  EXPECT_EQ(view.pagingRow()->text(), QString::fromUtf8("Loading earlier messages\u2026"));
  clock->advance(std::chrono::milliseconds(499));
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs().size(), 40);
  clock->advance(std::chrono::milliseconds(1));
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs().size(), 55);
  EXPECT_EQ(view.revealTick(), 1);
  EXPECT_FALSE(view.isLoadingEarlier());
  EXPECT_EQ(view.pagingRow()->text(), "Scroll up for earlier messages");

  // A switch of chats during the wait reveals nothing in either.
  view.loadEarlier();
  const QString other = engine().newChat(QStringLiteral("t1")).id;
  executor.runUntilIdle();
  clock->advance(std::chrono::milliseconds(500));
  executor.runUntilIdle();
  EXPECT_EQ(ChatTranscriptState::shared().revealedByChat->value(chatID), 55);
  EXPECT_FALSE(view.isLoadingEarlier());
  EXPECT_EQ(view.pagingRow(), nullptr);
  EXPECT_EQ(view.revealTick(), 1);

  // Back in a chat without a window: every message, no paging row, no page task.
  engine().setActiveChat(chatID);
  ChatTranscriptState::shared().setRevealed(chatID, std::nullopt);
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs().size(), 100);
  EXPECT_EQ(view.pagingRow(), nullptr);
  view.loadEarlier();
  EXPECT_FALSE(view.isLoadingEarlier());
  (void)other;
}

TEST_F(ChatTranscriptRows, AReplyOfAThousandToolCallsPagesBackToItsQuestion) {
  QList<ChatMessage> messages{message("u1", ChatRole::user, "Check every table")};
  for (int i = 0; i < 1000; ++i)
    messages << toolCall(QStringLiteral("tc%1").arg(i), QStringLiteral("call-%1").arg(i), "select 1");
  for (int i = 0; i < 1000; ++i) {
    ChatMessage result = message(QStringLiteral("tr%1").arg(i), ChatRole::tool, "1 row", ChatItemKind::toolResult);
    result.toolCallID = QStringLiteral("call-%1").arg(i);
    messages << result;
  }
  messages << message("a1", ChatRole::assistant, "All checked.");
  setMessages(messages);
  ChatTranscriptState::shared().setRevealed(chatID, initialRevealCount(messages));
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 600);
  view.show();
  const auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      executor.runUntilIdle();
      QApplication::processEvents();
    }
  };
  settle();
  // The first window holds cards, not only results that show nothing: the content can scroll.
  EXPECT_EQ(view.rowIDs().size(), 50);
  auto* scroll = view.findChild<ChatScrollView*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  // The user scrolls to the top, page after page, until the question comes in.
  for (int page = 0; page < 200 && view.pagingRow(); ++page) {
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    bar->setValue(0);
    clock->advance(std::chrono::milliseconds(500));
    settle();
  }
  EXPECT_EQ(view.pagingRow(), nullptr);
  ASSERT_FALSE(view.rowIDs().isEmpty());
  EXPECT_EQ(view.rowIDs().first(), "u1");
  EXPECT_EQ(view.rowIDs().size(), 1002);
}

TEST_F(ChatTranscriptRows, TheWheelAndTheKeysMoveThroughAReplyOfAThousandToolCallsAtTheirOwnPace) {
  QList<ChatMessage> messages{message("u1", ChatRole::user, "Check every table")};
  for (int i = 0; i < 1000; ++i) {
    messages << toolCall(QStringLiteral("tc%1").arg(i), QStringLiteral("call-%1").arg(i), "select 1");
    ChatMessage result = message(QStringLiteral("tr%1").arg(i), ChatRole::tool, "1 row", ChatItemKind::toolResult);
    result.toolCallID = QStringLiteral("call-%1").arg(i);
    messages << result;
  }
  messages << message("a1", ChatRole::assistant, "All checked.");
  const auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      executor.runUntilIdle();
      QApplication::processEvents();
    }
  };
  enum class Move { wheel, pageUp, home };
  for (const Move move : {Move::wheel, Move::pageUp, Move::home}) {
    SCOPED_TRACE(int(move));
    setMessages(messages);
    ChatTranscriptState::shared().setRevealed(chatID, initialRevealCount(messages));
    ChatTranscriptView view(*model, QStringLiteral("t1"));
    view.resize(372, 600);
    view.show();
    settle();
    auto* scroll = view.findChild<ChatScrollView*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    QWidget* viewport = scroll->viewport();
    const QPoint at(viewport->width() / 2, viewport->height() / 2);
    // A wheel step goes where the window sends it: to the widget under the pointer, then to its
    // parents in turn while none takes it.
    const auto wheelUp = [&] {
      QList<QPointer<QWidget>> chain;
      for (QWidget* w = viewport->childAt(at); w && w != viewport; w = w->parentWidget()) chain << w;
      chain << viewport;
      for (QWidget* w : chain) {
        if (!w) continue;
        const QPoint local = w->mapFrom(viewport, at);
        QWheelEvent event(QPointF(local), QPointF(w->mapToGlobal(local)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
        if (event.isAccepted()) break;
      }
    };
    const auto press = [&](Qt::Key key) {
      QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(scroll, &event);
    };
    const int firstValue = bar->value();
    if (move == Move::wheel) wheelUp();
    if (move == Move::pageUp) press(Qt::Key_PageUp);
    if (move == Move::home) press(Qt::Key_Home);
    settle();
    // One step's worth, seen on the first step, which has room to move in full.
    const int stepSize = firstValue - bar->value();
    if (move != Move::home) {
      ASSERT_GT(stepSize, 0);
    }
    int steps = 1;
    // Wheel steps come twenty a second, PageUp twice a second: about what a page of earlier rows
    // brings in its half second's wait.
    const auto pause = std::chrono::milliseconds(move == Move::pageUp ? 500 : 50);
    for (int turn = 0; turn < 20000 && (view.pagingRow() || bar->value() > 0); ++turn) {
      clock->advance(pause);
      if (move == Move::wheel) wheelUp();
      if (move == Move::pageUp) press(Qt::Key_PageUp);
      if (move != Move::home) ++steps;
      settle();
    }
    ASSERT_EQ(view.pagingRow(), nullptr);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_FALSE(view.rowIDs().isEmpty());
    EXPECT_EQ(view.rowIDs().first(), "u1");
    if (move == Move::home) continue;
    // Every step moved a step's worth: none was lost at the top while earlier rows came in.
    const int height = scroll->widget()->height() - viewport->height();
    const int needed = (height + stepSize - 1) / stepSize;
    EXPECT_LE(steps, needed + needed / 20 + 2) << "step " << stepSize << " height " << height;
  }
}

TEST_F(ChatTranscriptRows, RowsFarFromTheViewHoldNoWidgetsAndWakeAtTheHeightTheyHad) {
  // Replies of every kind of block, so the heights measured asleep meet every kind of widget.
  const QStringList replies{
      QStringLiteral("Orders grew **%1%** last month; the _north_ region leads by a margin wide enough to wrap."),
      QStringLiteral("Here is the query:\n\n```sql\nselect region, sum(total)\nfrom orders\nwhere id > %1\ngroup by 1;\n"
                     "```\n\nIt reads `orders` only."),
      QStringLiteral("| region | revenue |\n|---|---|\n| north | %1 |\n| south | 9 |\n\n- [x] checked\n- [ ] chart it"),
      QStringLiteral("# Summary %1\n\n> quoted words\n\n1. one\n2. two\n\n```\nplain code\n```\n\n```js\nlet a = 1;\n```"),
      QStringLiteral("See https://example.com/report/%1 for the chart.\n\n---\n\nDone.")};
  // And tool cards of several looks between them (finished, failed, cancelled, never finished,
  // an unknown tool), whose header heights are measured asleep too.
  QList<ChatMessage> messages;
  QHash<QString, QString> asked;
  int cards = 0;
  for (int i = 0; i < 160; ++i) {
    messages << message(QStringLiteral("m%1").arg(i), i % 2 ? ChatRole::assistant : ChatRole::user,
                        i % 2 ? replies[(i / 2) % replies.size()].arg(i)
                              : QStringLiteral("Question %1, long enough to wrap onto a second line in the bubble?").arg(i));
    if (!(i % 2)) asked.insert(messages.last().id, messages.last().text);
    if (i % 6 != 1) continue;
    const QString callID = QStringLiteral("call%1").arg(i);
    ChatMessage call = toolCall(QStringLiteral("c%1").arg(i), callID, QStringLiteral("select %1").arg(i));
    if (i % 30 == 25) call.toolName = QStringLiteral("drop_table");
    messages << call;
    ++cards;
    const QStringList results{QStringLiteral("1 row\nn\n%1").arg(i), QStringLiteral("ERROR: relation \"x\" does not exist"),
                              QStringLiteral("The query was cancelled by you."), QString()};
    const QString result = results[(i / 6) % results.size()];
    if (result.isEmpty()) continue;
    ChatMessage answer = message(QStringLiteral("r%1").arg(i), ChatRole::tool, result, ChatItemKind::toolResult);
    answer.toolCallID = callID;
    messages << answer;
  }
  setMessages(messages);
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 600);
  view.show();
  executor.runUntilIdle();
  QApplication::processEvents();
  ASSERT_EQ(view.rowIDs().size(), 160 + cards);
  std::set<int> looks;
  for (const QString& id : view.rowIDs())
    if (ToolCallBox* card = box(view, id)) looks.insert(int(card->mark()));
  EXPECT_EQ(looks.size(), 4);
  QWidget* content = view.scrollView()->widget();
  QScrollBar* bar = view.scrollView()->verticalScrollBar();
  const auto rowRect = [&](const QString& id) {
    QWidget* row = view.rowWidget(id);
    return QRect(row->mapTo(content, QPoint()), row->size());
  };
  const auto textViews = [&](const QString& id) { return view.rowWidget(id)->findChildren<QTextEdit*>().size(); };
  // Messages and replies of prose alone draw themselves without widgets (their pixels are the
  // widgets' own: see RowsDrawnAsleepShowTheirWidgetsPixelsAndWakeForInput).
  const auto drawsItself = [&](const QString& id) {
    if (auto* bubble = qobject_cast<ChatUserBubble*>(view.rowWidget(id))) return !bubble->isAwake();
    auto* body = qobject_cast<ChatAssistantBody*>(view.rowWidget(id));
    return body && !body->markdown()->isAwake() && body->markdown()->paintsAsleep();
  };
  // Pinned to the bottom, only the rows about it hold text views; the top ones hold none.
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_LT(view.awakeRowCount(), 60);
  EXPECT_EQ(textViews("m0"), 0);
  EXPECT_EQ(textViews("m1"), 0);
  EXPECT_TRUE(drawsItself("m159"));
  EXPECT_TRUE(drawsItself("m157"));
  QHash<QString, QRect> asleep;
  for (const QString& id : view.rowIDs()) asleep.insert(id, rowRect(id));
  const int contentHeight = content->height();

  // Scrolled up a screen at a time: what shows has its widgets and its words, and no row moved or
  // changed its height as it woke. Nor did the rows' columns lay out their hundreds of rows again
  // for a woken row: its height was known, so waking it asks nothing of them.
  int columnRequests = 0;
  EventCounter countColumn([&](QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) ++columnRequests;
  });
  for (QWidget* column : {view.rowWidget("m0")->parentWidget(), view.rowWidget("m159")->parentWidget()})
    column->installEventFilter(&countColumn);
  int settledRequests = -1;
  const int awakeAtBottom = view.awakeRowCount();
  // The rows that hold their widgets now: text views, or a card's header.
  const auto holdsWidgets = [&](const QString& id) {
    if (ToolCallBox* card = box(view, id)) return card->headerButton() && card->headerButton()->isVisibleTo(card);
    return textViews(id) > 0;
  };
  QSet<QString> woken;
  const int screen = view.scrollView()->viewport()->height();
  for (int y = bar->maximum(); y >= 0; y -= screen) {
    bar->setValue(y);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (const QString& id : view.rowIDs())
      if (holdsWidgets(id)) woken.insert(id);
    // From the second page on: the first one leaving the bottom answers what the rows built
    // awake there left to lay out.
    if (y == bar->maximum() - screen) settledRequests = columnRequests;
    if (settledRequests >= 0) {
      EXPECT_EQ(columnRequests, settledRequests) << "at " << y;
    }
    ASSERT_EQ(bar->value(), y);
    const QRect shown(0, y, content->width(), screen);
    for (const QString& id : view.rowIDs()) {
      if (!rowRect(id).intersects(shown)) continue;
      if (ToolCallBox* card = box(view, id)) {
        // A card draws its header itself (see RowsDrawnAsleepShowTheirWidgetsPixelsAndWakeForInput).
        EXPECT_FALSE(card->isAwake()) << id.toStdString() << " at " << y;
        continue;
      }
      if (drawsItself(id)) {
        const auto* body = qobject_cast<ChatAssistantBody*>(view.rowWidget(id));
        EXPECT_TRUE(body ? body->markdown()->content().text.contains(id.mid(1))
                         : qobject_cast<ChatUserBubble*>(view.rowWidget(id))->text() == asked.value(id))
            << id.toStdString();
        continue;
      }
      ASSERT_GT(textViews(id), 0) << id.toStdString() << " at " << y;
      if (auto* body = qobject_cast<ChatAssistantBody*>(view.rowWidget(id))) {
        QString words;
        for (QTextBrowser* prose : body->markdown()->proseViews()) words += prose->toPlainText();
        for (WendCodeBlock* block : body->markdown()->codeBlocks()) words += block->codeView()->toPlainText();
        EXPECT_TRUE(words.contains(id.mid(1))) << id.toStdString();
      } else {
        EXPECT_EQ(qobject_cast<QTextEdit*>(qobject_cast<ChatUserBubble*>(view.rowWidget(id))->label())->toPlainText(),
                  asked.value(id));
      }
    }
    for (const QString& id : view.rowIDs()) ASSERT_EQ(rowRect(id), asleep.value(id)) << id.toStdString() << " at " << y;
    EXPECT_EQ(content->height(), contentHeight);
  }
  // Every row in view drew itself: the scroll built nothing.
  EXPECT_TRUE(woken.empty());
  EXPECT_EQ(awakeAtBottom, 0);
  for (QWidget* column : {view.rowWidget("m0")->parentWidget(), view.rowWidget("m159")->parentWidget()})
    column->removeEventFilter(&countColumn);
  // At the top, the bottom rows gave their widgets up; a selection keeps its row's.
  bar->setValue(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(textViews("m159"), 0);
  EXPECT_FALSE(holdsWidgets(QStringLiteral("c157")));
  EXPECT_FALSE(box(view, QStringLiteral("c157"))->isAwake());
  EXPECT_LT(view.awakeRowCount(), 60);
  // Text selected with the mouse in a reply that drew itself: the press builds its text view.
  auto* first = qobject_cast<ChatAssistantBody*>(view.rowWidget("m1"));
  ASSERT_TRUE(drawsItself(QStringLiteral("m1")));
  dragAcross(first->markdown(), QPoint(1, 4), QPoint(first->markdown()->width() - 2, first->markdown()->height() - 2));
  ASSERT_EQ(first->markdown()->proseViews().size(), 1);
  QTextBrowser* prose = first->markdown()->proseViews().first();
  EXPECT_FALSE(prose->textCursor().selectedText().isEmpty());
  // A card woken by the pointer, scrolled past and back, shows its header again where it stood.
  bar->setValue(bar->maximum());
  ToolCallBox* card = box(view, QStringLiteral("c157"));
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(card->mapToGlobal(QPoint(5, 5))));
  QCoreApplication::sendEvent(card, &enter);
  EXPECT_TRUE(holdsWidgets(QStringLiteral("c157")));
  bar->setValue(0);
  EXPECT_FALSE(card->isAwake());
  bar->setValue(bar->maximum());
  EXPECT_FALSE(card->isAwake());
  EXPECT_EQ(rowRect(QStringLiteral("c157")), asleep.value(QStringLiteral("c157")));
  QCoreApplication::sendEvent(card, &enter);
  EXPECT_TRUE(holdsWidgets(QStringLiteral("c157")));
  EXPECT_EQ(rowRect(QStringLiteral("c157")), asleep.value(QStringLiteral("c157")));
  ASSERT_EQ(first->markdown()->proseViews().size(), 1);
  EXPECT_EQ(first->markdown()->proseViews().first(), prose);
  EXPECT_TRUE(prose->textCursor().hasSelection());

  // A chat of one reply (its column alone) draws it at its width, as tall as its widgets.
  setMessages({message("solo", ChatRole::assistant, replies[1].arg(7))});
  executor.runUntilIdle();
  QApplication::processEvents();
  ASSERT_EQ(view.rowIDs(), QStringList{"solo"});
  ASSERT_TRUE(drawsItself(QStringLiteral("solo")));
  const QRect drawn = rowRect(QStringLiteral("solo"));
  EXPECT_GT(drawn.height(), 100);
  qobject_cast<ChatAssistantBody*>(view.rowWidget("solo"))->setAwake(true);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(textViews("solo"), 3);
  EXPECT_EQ(rowRect(QStringLiteral("solo")), drawn);
}

TEST_F(ChatTranscriptRows, RowsDrawnAsleepShowTheirWidgetsPixelsAndWakeForInput) {
  // Prose of every kind a reply draws itself, messages that wrap or break a long token.
  const QStringList replies{
      QStringLiteral("Orders grew **12%** last month; the _north_ region leads by a margin wide enough to wrap."),
      QStringLiteral("| region | revenue |\n|---|---|\n| north | 1 |\n| south | 9 |\n\n- [x] checked\n- [ ] chart it\n\n"
                     "1. one\n2. two"),
      QStringLiteral("# Summary\n\n> quoted words, ~~struck~~ and `code`\n\n---\n\nSee https://example.com/x then."),
      QStringLiteral("Here it is:\n\n```sql\nselect region, sum(total)\nfrom orders group by 1;\n```\n\n```\nplain code\n```"
                     "\n\nDone."),
      QStringLiteral("[the report](https://example.com/r) is ready."),
      QStringLiteral("```sql\nselect 1;\n```\n\nCopied.")};
  const QStringList asked{QStringLiteral("Short"),
                          QStringLiteral("A question long enough to wrap onto a second line in the bubble, and a third?"),
                          QStringLiteral("https://example.com/") + QString(120, u'x'), QStringLiteral("Show me"),
                          QStringLiteral("Open it"), QStringLiteral("Copy it")};
  QList<ChatMessage> messages;
  for (qsizetype i = 0; i < replies.size(); ++i) {
    messages << message(QStringLiteral("u%1").arg(i), ChatRole::user, asked[i]);
    messages << message(QStringLiteral("r%1").arg(i), ChatRole::assistant, replies[i]);
  }
  setMessages(messages);
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 1400);
  view.show();
  executor.runUntilIdle();
  QApplication::processEvents();
  const auto reply = [&](const QString& id) { return qobject_cast<ChatAssistantBody*>(view.rowWidget(id))->markdown(); };
  const auto bubble = [&](const QString& id) { return qobject_cast<ChatUserBubble*>(view.rowWidget(id)); };
  // Each row as it draws itself (its code coloured), then as its widgets draw it once the pointer
  // comes over it.
  for (const QString& id : view.rowIDs()) view.rowWidget(id)->grab();
  ASSERT_TRUE(executor.runUntil(
      [&] {
        for (const QString& id : view.rowIDs())
          if (id.startsWith(u'r') && !reply(id)->isColoured()) return false;
        return true;
      },
      std::chrono::seconds(60)));
  for (const QString& id : view.rowIDs()) {
    QWidget* row = view.rowWidget(id);
    QWidget* target = id.startsWith(u'u') ? static_cast<QWidget*>(bubble(id)) : reply(id);
    const auto awake = [&] { return id.startsWith(u'u') ? bubble(id)->isAwake() : reply(id)->isAwake(); };
    ASSERT_FALSE(awake()) << id.toStdString();
    ASSERT_EQ(row->findChildren<QTextEdit*>().size(), 0) << id.toStdString();
    if (id == QStringLiteral("r4") || id == QStringLiteral("r5") || id == QStringLiteral("u1")) continue;
    const QImage asleep = row->grab().toImage();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(awake()) << id.toStdString();
    QApplication::processEvents();
    EXPECT_GT(row->findChildren<QTextEdit*>().size(), 0) << id.toStdString();
    EXPECT_EQ(asleep, row->grab().toImage()) << id.toStdString();
  }
  // A click on a link of a reply that drew itself opens it; a drag over a message selects its words.
  QList<QUrl> opened;
  reply(QStringLiteral("r4"))->openURL = [&](const QUrl& url) { opened << url; };
  QTest::mouseClick(reply(QStringLiteral("r4")), Qt::LeftButton, {}, QPoint(4, 6));
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/r"))});
  // So does a click on a code block's copy button.
  AssistantMarkdownView* copying = reply(QStringLiteral("r5"));
  QTest::mouseClick(copying, Qt::LeftButton, {}, QPoint(copying->width() - 15, 13));
  ASSERT_EQ(copying->codeBlocks().size(), 1);
  EXPECT_TRUE(copying->codeBlocks().first()->isCopied());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("select 1;"));
  ChatUserBubble* message = bubble(QStringLiteral("u1"));
  // From its first word (inside the bubble's padding) to its last line.
  dragAcross(message, QPoint(52, 14), QPoint(message->width() - 16, message->height() - 14));
  ASSERT_NE(message->label(), nullptr);
  EXPECT_FALSE(qobject_cast<QTextEdit*>(message->label())->textCursor().selectedText().isEmpty());

  // Tool cards in every state a sleeping card can be in, light and dark: drawn asleep, then by the
  // header's widgets once the pointer comes over them. Running and waiting cards stay built.
  const auto card = [](const QString& name, std::optional<QString> result, std::optional<QString> hint = std::nullopt) {
    ToolBox box;
    box.name = name;
    box.argsJSON = QStringLiteral("{\"sql\":\"select 1\"}");
    box.result = std::move(result);
    box.header.displayName = name == QStringLiteral("run_query") ? QStringLiteral("Run query") : name;
    box.header.headerHint = std::move(hint);
    box.header.isExpandable = true;
    return box;
  };
  struct Case {
    const char* what;
    ToolBox box;
  };
  std::vector<Case> cases{
      {"done", card("run_query", QStringLiteral("2 rows"), QStringLiteral("select region, sum(total)\nfrom orders"))},
      {"failed", card("run_query", QStringLiteral("Error: relation \"x\" does not exist"))},
      {"unknown tool", card("drop_table", QStringLiteral("Unknown tool: drop_table"))},
      {"denied", card("run_query", QStringLiteral("The user denied this query."))},
      {"cancelled", card("run_query", QStringLiteral("The query was cancelled."))},
      {"never finished", card("run_query", std::nullopt)},
      {"long hint", card("run_query", QStringLiteral("ok"), QString(300, u'w'))}};
  cases.push_back({"show changes", card("suggest_changes_for_editor", std::nullopt)});
  cases.back().box.staged = true;
  cases.back().box.header.isExpandable = false;
  cases.push_back({"apply", card("suggest_changes_for_editor", QStringLiteral("accepted"))});
  cases.back().box.canApplyHistorical = true;
  cases.push_back({"apply disabled", cases.back().box});
  cases.back().box.applyHistoricalDisabled = true;
  ToolBox running = card("run_query", std::nullopt);
  running.running = true;
  ToolBox waiting = card("run_query", std::nullopt);
  waiting.pendingTables = QStringList{QStringLiteral("orders")};
  waiting.pendingSQL = QStringLiteral("select 1");
  for (const char* palette : {"snow", "space"}) {
    ThemeHolder::shared().applyPalette(Palette::forID(QString::fromUtf8(palette)));
    // Away from the pointer, which would wake each card as it shows.
    QWidget column;
    column.resize(372, 60);
    column.move(QCursor::pos() + QPoint(500, 500));
    column.show();
    for (const Case& each : cases) {
      const std::string what = std::string(palette) + ": " + each.what;
      auto* sleeper = new ToolCallBox(&column, false);
      sleeper->setBox(each.box);
      sleeper->resize(372, sleeper->sizeHint().height());
      sleeper->show();
      QApplication::processEvents();
      ASSERT_FALSE(sleeper->isAwake()) << what;
      ASSERT_EQ(sleeper->headerButton(), nullptr) << what;
      const QImage asleep = sleeper->grab().toImage();
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(sleeper->mapToGlobal(QPoint(5, 5))));
      QCoreApplication::sendEvent(sleeper, &enter);
      ASSERT_TRUE(sleeper->isAwake()) << what;
      ASSERT_NE(sleeper->headerButton(), nullptr) << what;
      EXPECT_TRUE(sleeper->headerButton()->isVisible()) << what;
      EXPECT_EQ(asleep, sleeper->grab().toImage()) << what;
      // The name and the hint in their own colours, not the header button's text colour.
      for (const QLabel* label : sleeper->headerButton()->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        EXPECT_EQ(label->palette().color(label->foregroundRole()),
                  label->text() == each.box.header.displayName ? pal().textHi : pal().textMuted)
            << what;
      }
      delete sleeper;
    }
    for (const ToolBox& built : {running, waiting}) {
      ToolCallBox kept(&column, false);
      kept.setBox(built);
      EXPECT_TRUE(kept.isAwake());
      kept.setAwake(false);
      EXPECT_TRUE(kept.isAwake());
    }
  }
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}

TEST_F(ChatTranscriptRows, RowsAroundTheViewDrawThemselvesSoIdleTurnsAndTheNextPageBuildNothing) {
  // Questions, tool cards and replies with code: all of them draw themselves.
  QList<ChatMessage> messages;
  for (int i = 0; i < 120; ++i) {
    if (i % 3 == 1) {
      messages << toolCall(QStringLiteral("m%1").arg(i), QStringLiteral("call%1").arg(i), QStringLiteral("select %1").arg(i));
      continue;
    }
    messages << message(QStringLiteral("m%1").arg(i), i % 3 ? ChatRole::assistant : ChatRole::user,
                        i % 3 ? QStringLiteral("Reply %1:\n\n```sql\nselect %1;\n```\n\nDone.").arg(i)
                              : QStringLiteral("Question %1, long enough to wrap onto a second line in the bubble?").arg(i));
  }
  setMessages(messages);
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 600);
  view.show();
  executor.runUntilIdle();
  QApplication::processEvents();
  QScrollBar* bar = view.scrollView()->verticalScrollBar();
  ASSERT_EQ(view.rowIDs().size(), 120);
  bar->setValue(bar->maximum() / 2);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // Idle turns build nothing ahead, and a page up builds nothing in the scroll itself.
  for (int turn = 0; turn < 20; ++turn) {
    clock->advance(std::chrono::milliseconds(5));
    executor.runUntilIdle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  EXPECT_EQ(view.awakeRowCount(), 0);
  bar->setValue(bar->value() - view.scrollView()->viewport()->height());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_EQ(view.awakeRowCount(), 0);
  QWidget* content = view.scrollView()->widget();
  const QRect shown(0, bar->value(), content->width(), view.scrollView()->viewport()->height());
  std::set<QString> kinds;
  for (const QString& id : view.rowIDs()) {
    QWidget* row = view.rowWidget(id);
    if (!QRect(row->mapTo(content, QPoint()), row->size()).intersects(shown)) continue;
    kinds.insert(QString::fromUtf8(row->metaObject()->className()));
    EXPECT_TRUE(row->findChildren<QWidget*>().isEmpty() ||
                (qobject_cast<ChatAssistantBody*>(row) && qobject_cast<ChatAssistantBody*>(row)->markdown()->paintsAsleep()))
        << id.toStdString();
  }
  EXPECT_EQ(kinds.size(), 3);
}

TEST_F(ChatTranscriptRows, ContentShorterThanTheViewBringsEarlierPagesWithoutScrolling) {
  QList<ChatMessage> messages;
  for (int i = 0; i < 30; ++i)
    messages << message(QStringLiteral("m%1").arg(i), i % 2 ? ChatRole::assistant : ChatRole::user,
                        QStringLiteral("Message %1").arg(i));
  setMessages(messages);
  ChatTranscriptState::shared().setRevealed(chatID, 3);
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 900);
  view.show();
  for (int page = 0; page < 10 && view.pagingRow(); ++page) {
    clock->advance(std::chrono::milliseconds(500));
    for (int i = 0; i < 3; ++i) {
      executor.runUntilIdle();
      QApplication::processEvents();
    }
  }
  // Rows came in until the view was full, or until nothing was hidden.
  auto* scroll = view.findChild<ChatScrollView*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(view.pagingRow() == nullptr || scroll->verticalScrollBar()->maximum() > 0);
  EXPECT_GT(view.rowIDs().size(), 3);
}

TEST_F(ChatTranscriptRows, SuggestionCardsFindTheirStagedChangesAndEveryCardKeepsItsOwnEnding) {
  const auto call = [&](const QString& id, const QString& callID, const QString& tool) {
    ChatMessage m = toolCall(id, callID, "x");
    m.toolName = tool;
    m.toolArgs = QStringLiteral("{}");
    return m;
  };
  const auto result = [&](const QString& id, const QString& callID, const QString& text) {
    ChatMessage m = message(id, ChatRole::tool, text, ChatItemKind::toolResult);
    m.toolCallID = callID;
    return m;
  };
  // An editor call accepted earlier whose id a later, staged call sends again; a notebook call
  // staged for review; a call of a tool the app does not have.
  setMessages({message("u1", ChatRole::user, "Tidy the query"), call("tc-e1", "call_0", "suggest_changes_for_editor"),
               result("tr-e1", "call_0", "The user accepted all 3 suggested edits. The changes were applied to the editor and saved."),
               call("tc-x", "call-x", "drop_table"), result("tr-x", "call-x", "Unknown tool: drop_table"),
               message("a1", ChatRole::assistant, "Done."), message("u2", ChatRole::user, "And the notebook"),
               call("tc-nb", "call-nb", "suggest_notebook_changes"), call("tc-e2", "call_0", "suggest_changes_for_editor")});
  PendingNotebookSuggestion notebook;
  notebook.id = chatID + "/call-nb";
  notebook.chatID = chatID;
  notebook.toolCallID = "call-nb";
  notebook.tabID = "t1";
  model->service<NotebookSuggestionsService>().pendingNotebookSuggestionsByChat.modify(
      [&](auto& map) { map.insert(chatID, notebook); });
  PendingEditSuggestion edit;
  edit.id = chatID + "/call_0";
  edit.chatID = chatID;
  edit.toolCallID = "call_0";
  edit.tabID = "t1";
  edit.suggestion = {"select 1", "select 2", EditDiff::segments("select 1", "select 2")};
  model->service<EditSuggestionsService>().pendingSuggestionsByChat.modify([&](auto& map) { map.insert(chatID, edit); });
  engine().streamingChats.set({chatID});
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 800);
  view.show();
  executor.runUntilIdle();

  ToolCallBox* staged = box(view, "tc-nb");
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->mark(), ToolCallMark::staged);
  // A click where the sleeping card draws "Show changes" (where a built card of its box has the
  // button) wakes it and presses the button.
  ASSERT_FALSE(staged->isAwake());
  ToolCallBox twin;
  twin.setBox(staged->box());
  twin.resize(staged->size());
  twin.layout()->activate();
  twin.headerButton()->layout()->activate();
  ASSERT_NE(twin.reviewButton(), nullptr);
  EXPECT_EQ(twin.reviewButton()->text(), "Show changes");
  QTest::mouseClick(staged, Qt::LeftButton, {}, twin.reviewButton()->mapTo(&twin, twin.reviewButton()->rect().center()));
  ASSERT_NE(staged->reviewButton(), nullptr);
  executor.runUntilIdle();
  EXPECT_TRUE(model->suggestionReviewTabs->contains("t1"));

  EXPECT_EQ(box(view, "tc-e2")->mark(), ToolCallMark::staged);
  EXPECT_TRUE(box(view, "tc-e2")->box().staged);
  EXPECT_FALSE(box(view, "tc-e2")->box().result) << "the earlier call's result is not the later one's";
  EXPECT_EQ(box(view, "tc-e1")->mark(), ToolCallMark::finished) << "the accepted card stays accepted";
  EXPECT_EQ(box(view, "tc-e1")->reviewButton(), nullptr);
  EXPECT_EQ(box(view, "tc-x")->mark(), ToolCallMark::error);
  engine().streamingChats.set({});
  executor.runUntilIdle();
}

TEST_F(ChatTranscriptRows, ASentMessageNeverShowsThePagingRowOrHidesTheTopRow) {
  QList<ChatMessage> messages;
  for (int i = 0; i < 10; ++i)
    messages << message(QStringLiteral("m%1").arg(i), i % 2 ? ChatRole::assistant : ChatRole::user,
                        QStringLiteral("Message %1").arg(i));
  setMessages(messages);
  ChatTranscriptState::shared().setRevealed(chatID, 10);
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 600);
  view.show();
  executor.runUntilIdle();
  ASSERT_EQ(view.pagingRow(), nullptr);
  // The user's message and the reply's start arrive before anything widens the window.
  messages << message("u", ChatRole::user, "One more?") << message("a", ChatRole::assistant, "Yes");
  setMessages(messages);
  executor.runUntilIdle();
  EXPECT_EQ(view.pagingRow(), nullptr);
  ASSERT_EQ(view.rowIDs().size(), 12);
  EXPECT_EQ(view.rowIDs().first(), "m0");
  // The window's own growth then changes nothing on screen.
  ChatTranscriptState::shared().grow(chatID, 2, 12);
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs().size(), 12);
  EXPECT_EQ(view.pagingRow(), nullptr);
  // A narrow window keeps its top row and takes the new ones in.
  ChatTranscriptState::shared().setRevealed(chatID, 4);
  executor.runUntilIdle();
  ASSERT_EQ(view.rowIDs().size(), 4);
  messages << message("u2", ChatRole::user, "Last");
  setMessages(messages);
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs().size(), 5);
  EXPECT_EQ(view.rowIDs().first(), "m8");
  ASSERT_NE(view.pagingRow(), nullptr);
}

// What a paint shows: every visible widget of the transcript's content where it stands, and the
// scroll position.
struct TranscriptFrame {
  int scroll = 0;
  int height = 0;
  QList<QPair<QPointer<QWidget>, QRect>> widgets;
  bool operator==(const TranscriptFrame&) const = default;
};

TranscriptFrame frameOf(ChatTranscriptView& view) {
  TranscriptFrame frame;
  QWidget* content = view.scrollView()->widget();
  frame.scroll = view.scrollView()->verticalScrollBar()->value();
  frame.height = content->height();
  for (QWidget* widget : content->findChildren<QWidget*>()) {
    if (widget->isVisibleTo(content))
      frame.widgets.append({QPointer<QWidget>(widget), QRect(widget->mapTo(content, QPoint()), widget->size())});
  }
  return frame;
}

// The widgets a paint showed elsewhere than where they settle, or showed at all, in short.
QString movedWidgets(const TranscriptFrame& painted, const TranscriptFrame& settled) {
  QStringList moved;
  for (const auto& [widget, rect] : painted.widgets) {
    const auto found = std::find_if(settled.widgets.cbegin(), settled.widgets.cend(),
                                    [&](const auto& entry) { return entry.first == widget; });
    if (found == settled.widgets.cend() || found->second != rect)
      moved << QStringLiteral("%1 at %2+%3").arg(widget ? widget->metaObject()->className() : "a gone widget").arg(rect.y()).arg(rect.height());
  }
  return QString::number(moved.size()) + QStringLiteral(" moved, first ") + moved.mid(0, 3).join(QStringLiteral(", "));
}

// Runs the transcript's turn after `change` as the app's event loop does: the main executor's wake
// is a posted event, and a repaint asked for before it (the typing indicator's tick) waits behind
// it at low priority, so the paint comes in the same pass, after the jobs and before whatever they
// posted. Returns what that paint shows and what shows once everything has settled.
std::pair<TranscriptFrame, TranscriptFrame> framesAfter(WendriftKit::ManualExecutor& executor, ChatTranscriptView& view,
                                                        const std::function<void()>& change) {
  class Handler : public QObject {
   public:
    std::function<void()> run;
    bool event(QEvent* event) override {
      if (event->type() != QEvent::User) return QObject::event(event);
      run();
      return true;
    }
  };
  TranscriptFrame painted;
  Handler wake;
  wake.run = [&] { executor.runUntilIdle(); };
  Handler paint;
  paint.run = [&] { painted = frameOf(view); };
  change();
  QCoreApplication::postEvent(&wake, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&paint, new QEvent(QEvent::User), Qt::LowEventPriority);
  QCoreApplication::sendPostedEvents();
  for (int i = 0; i < 4; ++i) {
    executor.runUntilIdle();
    QApplication::processEvents();
  }
  return {painted, frameOf(view)};
}

TEST_F(ChatTranscriptRows, EveryFrameOfASendAndItsReplyInALongChatIsTheSettledOne) {
  QList<ChatMessage> messages;
  for (int i = 0; i < 120; ++i)
    messages << message(QStringLiteral("m%1").arg(i), i % 2 ? ChatRole::assistant : ChatRole::user,
                        i % 2 ? QStringLiteral("Answer **%1**:\n\n```sql\nselect %1;\n```\n\nSome words that wrap across "
                                               "the panel's width at least once.")
                                    .arg(i)
                              : QStringLiteral("Question %1?").arg(i));
  setMessages(messages);
  ChatTranscriptState::shared().setRevealed(chatID, 80);
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 600);
  view.show();
  settleColoured(view);
  const ChatMessage reply = message("a", ChatRole::assistant, QString());
  const QString first = QStringLiteral("Here is the query:\n\n```sql\nselect region, sum(total)\nfrom orders\n```\n\n");
  const QString more = first + QStringLiteral("It reads *orders* only.\n\nA second paragraph.\n\n- one\n- two");
  const struct {
    const char* step;
    std::function<void()> change;
  } steps[] = {
      {"the question sent",
       [&] {
         messages << message("u", ChatRole::user, "Which region sells the most?") << reply;
         setMessages(messages);
         engine().streamingChats.set({chatID});
         view.pinToBottom();
       }},
      {"the reply's first delta", [&] { engine().liveReplyByChat.set(chatID, {reply.id, first}); }},
      {"a delta of new blocks, drawn at its frame's end",
       [&] {
         engine().liveReplyByChat.set(chatID, {reply.id, more});
         clock->advance(std::chrono::milliseconds(16));
       }},
      {"the reply ended and the window narrowed",
       [&] {
         messages.last().text = more;
         setMessages(messages);
         engine().liveReplyByChat.remove(chatID);
         engine().streamingChats.set({});
         ChatTranscriptState::shared().setRevealed(chatID, 50);
       }},
  };
  for (const auto& step : steps) {
    const auto [painted, settled] = framesAfter(executor, view, step.change);
    EXPECT_EQ(painted.scroll, settled.scroll) << step.step;
    EXPECT_EQ(painted.height, settled.height) << step.step;
    EXPECT_TRUE(painted.widgets == settled.widgets) << step.step << ": " << movedWidgets(painted, settled).toStdString();
    // The settled frame itself: rows in order, none over another, the last one at the bottom.
    QWidget* content = view.scrollView()->widget();
    int bottom = -1;
    for (const QString& id : view.rowIDs()) {
      const QRect row(view.rowWidget(id)->mapTo(content, QPoint()), view.rowWidget(id)->size());
      EXPECT_GT(row.top(), bottom) << step.step << " " << id.toStdString();
      bottom = row.bottom();
    }
    EXPECT_EQ(settled.scroll, view.scrollView()->verticalScrollBar()->maximum()) << step.step;
    EXPECT_GE(settled.scroll + view.scrollView()->viewport()->height(), bottom) << step.step;
  }
  EXPECT_EQ(view.rowIDs().size(), 50);
}

TEST_F(ChatTranscriptRows, AReplyStreamedInSmallDeltasLooksLikeTheSameReplyDeliveredWhole) {
  QString reply = QStringLiteral("## Revenue by region\n\nThe **north** grew fastest; see [the report](https://example.com/r).\n\n");
  for (int i = 0; i < 6; ++i) {
    reply += QStringLiteral("### Step %1\n\n| region | total |\n|---|---:|\n| north | %2 |\n| south | 988 |\n\n"
                            "- [x] checked\n- [ ] chart it\n\n```sql\nselect region, sum(total) as total\nfrom orders_%1\ngroup by 1;\n```\n\n"
                            "1. Check refunds\n2. Chart it\n   - by week\n\n> Figures exclude test accounts.\n\n")
                 .arg(i)
                 .arg(1200 + i);
  }
  reply += QStringLiteral("Done: a paragraph that wraps across the panel's width at least once, to end.");
  const QList<ChatMessage> question = {message("u", ChatRole::user, "Which region sells the most?")};
  const auto shown = [&](ChatTranscriptView& view) {
    view.resize(372, 700);
    view.show();
  };
  setMessages(question + QList<ChatMessage>{message("a", ChatRole::assistant, QString())});
  engine().streamingChats.set({chatID});
  ChatTranscriptView streamed(*model, QStringLiteral("t1"));
  shown(streamed);
  executor.runUntilIdle();
  // A few characters a delta, each drawn at its frame, cut anywhere: inside a table row, a fence,
  // a list item's marker.
  for (qsizetype end = 7; end < reply.size() + 7; end += 7) {
    engine().liveReplyByChat.set(chatID, {"a", reply.left(end)});
    clock->advance(std::chrono::milliseconds(16));
    executor.runUntilIdle();
    QApplication::processEvents();
  }
  engine().liveReplyByChat.remove(chatID);
  engine().streamingChats.set({});
  setMessages(question + QList<ChatMessage>{message("a", ChatRole::assistant, reply)});
  settleColoured(streamed);
  // The reply that was streamed keeps the widgets it was drawn with.
  ChatTranscriptView whole(*model, QStringLiteral("t1"));
  shown(whole);
  settleColoured(whole);
  settleColoured(streamed);
  auto* streamedBody = qobject_cast<ChatAssistantBody*>(streamed.rowWidget("a"));
  auto* wholeBody = qobject_cast<ChatAssistantBody*>(whole.rowWidget("a"));
  ASSERT_TRUE(streamedBody && wholeBody);
  EXPECT_GT(streamedBody->markdown()->rebuildCount(), 100);
  // The reply delivered whole draws itself, as its widgets would.
  EXPECT_FALSE(wholeBody->markdown()->isAwake());
  EXPECT_EQ(streamedBody->height(), wholeBody->height());
  EXPECT_EQ(streamed.scrollView()->verticalScrollBar()->maximum(), whole.scrollView()->verticalScrollBar()->maximum());
  // Page by page from the top, the two paint alike.
  for (int top = 0;; top += 600) {
    const int at = std::min(top, whole.scrollView()->verticalScrollBar()->maximum());
    streamed.scrollView()->verticalScrollBar()->setValue(at);
    whole.scrollView()->verticalScrollBar()->setValue(at);
    settleColoured(streamed);
    settleColoured(whole);
    const QImage a = streamed.grab().toImage();
    const QImage b = whole.grab().toImage();
    EXPECT_EQ(a, b) << "the page at " << at;
    if (a != b || at == 0) {
      EXPECT_TRUE(WendriftTest::saveScreenshot(streamed, QStringLiteral("streamed-reply-at-%1").arg(at)));
      EXPECT_TRUE(WendriftTest::saveScreenshot(whole, QStringLiteral("whole-reply-at-%1").arg(at)));
    }
    if (at == whole.scrollView()->verticalScrollBar()->maximum()) break;
  }
}

TEST_F(ChatTranscriptRows, AnApprovalDecidedInItsCardResumesTheTool) {
  auto decision = model->approvalsService().requestApproval("select id, note from orders", {"orders"}, "c1", chatID,
                                                            "call-1");
  setMessages({message("u1", ChatRole::user, "Read the orders"), toolCall("tc1", "call-1", "select id, note from orders")});
  engine().streamingChats.set({chatID});
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  view.resize(372, 600);
  view.show();
  executor.runUntilIdle();
  ToolCallBox* card = box(view, "tc1");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->mark(), ToolCallMark::approval) << "waiting, not stoppable, though it is the running call";
  ASSERT_NE(card->approvalBlock(), nullptr);
  ASSERT_NE(card->approvalQuery(), nullptr);
  EXPECT_TRUE(card->approvalQuery()->content().text.startsWith("```sql\n"));
  EXPECT_EQ(card->stopButton(), nullptr);

  QTest::mouseClick(card->decisionButton(ApprovalDecision::allow), Qt::LeftButton);
  executor.runUntilIdle();
  ASSERT_TRUE(decision.isDone());
  EXPECT_EQ(decision.result(), ApprovalDecision::allow);
  EXPECT_FALSE(model->approvalsService().pendingApproval(chatID, "call-1"));
  EXPECT_EQ(box(view, "tc1"), card) << "the same card, now running";
  EXPECT_EQ(card->approvalBlock(), nullptr);
  EXPECT_EQ(card->mark(), ToolCallMark::stopButton);
  // A window that does not own the document shows the run, and cannot stop it.
  view.ownsDocument = [] { return false; };
  view.refresh();
  EXPECT_EQ(card->mark(), ToolCallMark::spinner);
  view.ownsDocument = nullptr;

  // The result arrives: finished, and the result message adds no row.
  ChatMessage result = message("tr1", ChatRole::tool, "1 row\nid | note\n7 | cancelled by the user", ChatItemKind::toolResult);
  result.toolCallID = "call-1";
  setMessages({message("u1", ChatRole::user, "Read the orders"), toolCall("tc1", "call-1", "select id, note from orders"),
               result});
  engine().streamingChats.set({});
  executor.runUntilIdle();
  EXPECT_EQ(view.rowIDs(), (QStringList{"u1", "tc1"}));
  EXPECT_EQ(card->mark(), ToolCallMark::finished);
  card->setExpanded(true);
  executor.runUntilIdle();
  ASSERT_TRUE(card->detail().has_value());
  const QString shown = card->detailTexts().join("|");
  EXPECT_TRUE(shown.contains("INPUT") && shown.contains("RESULT") && shown.contains("FROM orders")) << shown.toStdString();
}

TEST_F(ChatTranscriptRows, Screenshots) {
  installOverlayScrollers();
  auto pending = model->approvalsService().requestApproval(
      "select o.id, c.name, sum(o.total) from orders o join customers c on c.id = o.customer_id group by 1, 2", {"orders", "customers"},
      "c1", chatID, "call-2");
  ChatMessage done = message("tr0", ChatRole::tool, "3 rows\nregion | total\nnorth | 12\nsouth | 9", ChatItemKind::toolResult);
  done.toolCallID = "call-0";
  ChatMessage cancelled = message("tr3", ChatRole::tool, "The query was cancelled by the user.", ChatItemKind::toolResult);
  cancelled.toolCallID = "call-3";
  ChatMessage failed = message("f1", ChatRole::assistant, "The provider is unavailable (HTTP 503).");
  failed.failed = true;
  ChatMessage notice = message("s1", ChatRole::assistant, "Max output limit reached.", ChatItemKind::system);
  notice.systemActions = QList<WendriftAI::SystemAction>{{"Continue", "continue", "Continue."}, {"Dismiss", "dismiss", std::nullopt}};
  ChatMessage stopped = message("a2", ChatRole::assistant, "Totals so far: **north** leads.");
  stopped.stopped = true;
  setMessages({message("u1", ChatRole::user, "Which region sells the most?"),
               message("a1", ChatRole::assistant,
                       "Let me check.\n\n```sql\nselect region, sum(total) from orders group by 1;\n```\n\n| region | total |\n|---|---|\n| north | 12 |"),
               toolCall("tc0", "call-0", "select region, sum(total) from orders group by 1"), done,
               toolCall("tc3", "call-3", "select * from big"), cancelled, stopped, failed, notice,
               message("u2", ChatRole::user, "Join the customers too"),
               toolCall("tc2", "call-2", "select o.id from orders o")});
  engine().streamingChats.set({chatID});
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count(), Qt::UTC);
  engine().retryStatusByChat.set({{chatID, RetryStatus{2, 11, "Rate limited", "HTTP 429", now.addSecs(5)}}});
  ChatTranscriptView view(*model, QStringLiteral("t1"));
  executor.runUntilIdle();
  box(view, "tc0")->setExpanded(true);
  executor.runUntilIdle();
  view.resize(372, 1400);
  KitTest::shootInEveryPalette(view, "chat-transcript-rows", QSize(372, 1400));
  pending.cancel();
  executor.runUntilIdle();
}

}  // namespace
}  // namespace Wendrift
