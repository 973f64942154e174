#include <gtest/gtest.h>

#include <WendriftKit/Executor.h>

#include "WendriftAI/AgentChecklist.h"
#include "WendriftAI/AssistantPrompt.h"
#include "WendriftAI/ConcurrencyLimiter.h"
#include "WendriftAI/LatencyRecorder.h"
#include "WendriftAI/ModelRef.h"
#include "WendriftAI/RunGenerations.h"
#include "WendriftAI/Transcript.h"

namespace WendriftAI {
namespace {

ChatMessage item(ChatRole role, ChatItemKind kind, const QString& text = {}, std::optional<QString> callID = {}) {
  ChatMessage m;
  m.id = text + callID.value_or(QString());
  m.role = role;
  m.kind = kind;
  m.text = text;
  m.toolCallID = std::move(callID);
  return m;
}

TEST(Transcript, PairsCallsWithTheirResultsAndMergesUserTurns) {
  ChatMessage failed = item(ChatRole::assistant, ChatItemKind::text, "oops");
  failed.failed = true;
  ChatMessage call1 = item(ChatRole::assistant, ChatItemKind::toolCall, "", QString("c1"));
  call1.toolName = "run_query";
  call1.reasoningDetails = "[r]";
  ChatMessage call2 = item(ChatRole::assistant, ChatItemKind::toolCall, "", QString("c2"));
  ChatMessage orphanCall = item(ChatRole::assistant, ChatItemKind::toolCall, "", QString("c9"));
  ChatMessage result1 = item(ChatRole::tool, ChatItemKind::toolResult, "rows", QString("c1"));
  ChatMessage result1Again = item(ChatRole::tool, ChatItemKind::toolResult, "later", QString("c1"));
  ChatMessage result2 = item(ChatRole::tool, ChatItemKind::toolResult, "two", QString("c2"));
  result2.toolName = "named_result";
  ChatMessage openNotice = item(ChatRole::assistant, ChatItemKind::system, "notice");
  openNotice.systemActions = QList<SystemAction>{{"Continue", "continue", QString("go on")}};
  ChatMessage resolved = openNotice;
  resolved.resolvedAction = "continue";

  const QList<AgentMessage> transcript = buildTranscript(
      {item(ChatRole::user, ChatItemKind::text, "A"), failed, item(ChatRole::user, ChatItemKind::text, "B"),
       item(ChatRole::assistant, ChatItemKind::text, "X"), result2, call1, openNotice, call2, orphanCall, call1,
       result1, result1Again, resolved, item(ChatRole::assistant, ChatItemKind::text, "")});
  ASSERT_EQ(transcript.size(), 4);
  EXPECT_EQ(transcript[0], AgentMessage::user("A\n\nB"));
  EXPECT_EQ(transcript[1], AgentMessage::assistant("X", {{"c1", "run_query", "{}"}, {"c2", "", "{}"}}, QString("[r]")));
  EXPECT_EQ(transcript[2], AgentMessage::toolResultsOf({{"c1", "run_query", "rows"}, {"c2", "named_result", "two"}}));
  EXPECT_EQ(transcript[3], AgentMessage::user("go on"));
  EXPECT_TRUE(buildTranscript({}).isEmpty());
}

TEST(AgentChecklist, ToolTextsAndCounts) {
  AgentChecklist checklist;
  EXPECT_EQ(checklist.nextTask("c"), "Checklist is empty — add tasks first.");
  EXPECT_EQ(checklist.completeCurrent("c"), "Nothing to complete.");
  EXPECT_EQ(checklist.addTask(" \n ", "c"), "Task text is empty.");
  EXPECT_EQ(checklist.addTask("  list tables\n", "c"), "Added. Checklist (0/1):\n1. [ ] list tables");
  checklist.addTask("query", "c");
  checklist.addTask("check", "c");
  EXPECT_EQ(checklist.completeCurrent("c"), "Completed: list tables\nChecklist (1/3):\n1. [x] list tables\n2. [ ] query\n3. [ ] check");
  EXPECT_EQ(checklist.nextTask("c"), "Next: query\nChecklist (1/3):\n1. [x] list tables\n2. [ ] query\n3. [ ] check");
  checklist.completeCurrent("c");
  checklist.completeCurrent("c");
  EXPECT_EQ(checklist.nextTask("c"), "All tasks complete.");
  EXPECT_EQ(checklist.completeCurrent("c"), "Nothing to complete.");

  EXPECT_FALSE(checklist.cellsRead("c"));
  checklist.addCellsRead(10, "c");
  checklist.addCellsRead(5, "c");
  EXPECT_EQ(checklist.cellsRead("c"), 15);
  checklist.reset("c");
  EXPECT_EQ(checklist.cellsRead("c"), 0);
  EXPECT_TRUE(checklist.items("c").isEmpty());
  checklist.forget("c");
  EXPECT_FALSE(checklist.cellsRead("c"));
}

TEST(AssistantPrompt, PiecesFollowTheCapabilities) {
  const Capabilities none;
  const QString bare = AssistantPrompt::systemPrompt(false, none, QString("SCHEMA"), 50);
  EXPECT_FALSE(bare.contains("SCHEMA"));
  EXPECT_TRUE(bare.contains("• Notebook: you can't see the user's notebook"));
  EXPECT_FALSE(bare.contains("Use the tools provided"));
  EXPECT_EQ(bare.indexOf(QStringLiteral("```sql fenced code block.\n\nMatch how")), 179 - 25);

  const Capabilities writeOnly{false, true, false, false};
  const QString tools = AssistantPrompt::systemPrompt(true, writeOnly, std::nullopt, 50);
  EXPECT_TRUE(tools.contains("Make AT MOST ONE suggest call"));
  EXPECT_FALSE(tools.contains("run_query returns"));

  const Capabilities all{true, true, true, true};
  const QString full = AssistantPrompt::systemPrompt(true, all, QString(""), 50);
  EXPECT_TRUE(full.contains("block.\n\n\n\nMatch"));  // an empty schema still adds its break
  EXPECT_TRUE(full.contains("Each run_query returns up to 50 rows (fewer for very wide results)"));
  EXPECT_TRUE(full.endsWith("without re-hitting the user's database."));
  EXPECT_EQ(AssistantPrompt::toolSection(all, 50).count("\n\n"), 4);
}

TEST(Providers, BudgetsLocalityAndStoredForms) {
  AIProvider provider;
  provider.modelContextLengths = {{"big", 128000}, {"small", 4096}, {"edge", 8193}};
  provider.modelMaxOutputs = {{"big", 8192}, {"small", 8192}, {"edge", 8192}, {"outonly", 1000}};
  EXPECT_EQ(provider.inputTokenBudget("none"), 200000);
  EXPECT_EQ(provider.inputTokenBudget("big"), 119808);
  EXPECT_EQ(provider.inputTokenBudget("small"), 1);
  EXPECT_EQ(provider.inputTokenBudget("edge"), 1);
  EXPECT_EQ(provider.inputTokenBudget("outonly"), 199000);
  const std::vector<std::pair<QString, bool>> urls = {{"http://LOCALHOST:8080/v1", true}, {"http://127.0.0.1:1", true},
                                                      {"http://[::1]/", false},          {"http://127.0.0.2", false},
                                                      {"https://a.example/localhost", true}};
  for (const auto& [url, local] : urls) {
    provider.baseURL = url;
    EXPECT_EQ(provider.isLocal(), local) << url.toStdString();
  }
  EXPECT_EQ(ModelRef({"p", "m"}).encoded(), QString("p") + QChar(1) + "m");
  EXPECT_EQ(ModelRef::fromEncoded(ModelRef({"p", "m"}).encoded()), (ModelRef{"p", "m"}));
  EXPECT_FALSE(ModelRef::fromEncoded("p/m"));
  EXPECT_FALSE(ModelRef::fromEncoded(QString("a") + QChar(1) + "b" + QChar(1) + "c"));
  EXPECT_EQ(ModelRef::fromEncoded(QString(QChar(1))), (ModelRef{"", ""}));
  EXPECT_FALSE(providerKindFromRawValue("Anthropic"));
  EXPECT_EQ(providerKindFromRawValue("anthropic"), ProviderKind::anthropic);
}

TEST(LatencyRecorder, KeepsTheNewestAndSummarisesPerStage) {
  LatencyRecorder recorder;
  LatencyRecorder::isEnabled = false;
  for (int i = 0; i < 1000; ++i) recorder.record("s", 1, "t");
  EXPECT_TRUE(recorder.stats().isEmpty());
  LatencyRecorder::isEnabled = true;
  for (int i = 1; i <= 10; ++i) recorder.record("ten", i, "turn");
  recorder.record("big", 300, "other");
  const QList<LatencyStat> stats = recorder.stats();
  ASSERT_EQ(stats.size(), 2);
  EXPECT_EQ(stats[0].stage, "big");
  EXPECT_EQ(stats[1].p50, 5);
  EXPECT_EQ(stats[1].p95, 9);
  EXPECT_EQ(stats[1].max, 10);
  EXPECT_EQ(stats[1].total, 55);
  EXPECT_EQ(recorder.lastTurnID(), QString("other"));
  EXPECT_EQ(recorder.samples("turn").size(), 10);
  recorder.clear();
  for (int i = 0; i <= LatencyRecorder::kCap; ++i) recorder.record("s", i, "t");
  const QList<LatencySample> kept = recorder.snapshot();
  EXPECT_EQ(kept.size(), LatencyRecorder::kCap);
  EXPECT_EQ(kept.first().ms, 1);
  LatencyRecorder::isEnabled = false;
}

TEST(ConcurrencyLimiter, SevenRequestsSixRunTheSeventhWaitsInOrder) {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope(executor);
  ConcurrencyLimiter limiter(6);
  std::vector<WendriftKit::Task<void>> tasks;
  int queued = 0;
  for (int i = 0; i < 9; ++i) tasks.push_back(limiter.acquire([&] { ++queued; }));
  executor.runUntilIdle();
  int granted = 0;
  for (const auto& task : tasks) granted += task.isDone() ? 1 : 0;
  EXPECT_EQ(granted, 6);
  EXPECT_EQ(queued, 3);
  tasks[7].cancel();  // the second waiter goes
  executor.runUntilIdle();
  EXPECT_TRUE(tasks[7].isDone());
  EXPECT_EQ(limiter.waiterCount(), 2u);
  limiter.release();
  executor.runUntilIdle();
  EXPECT_TRUE(tasks[6].isDone());
  EXPECT_FALSE(tasks[8].isDone());
  EXPECT_EQ(limiter.inUse(), 6);
  limiter.release();
  executor.runUntilIdle();
  EXPECT_TRUE(tasks[8].isDone());
  for (int i = 0; i < 10; ++i) limiter.release();
  EXPECT_EQ(limiter.inUse(), 0);
  EXPECT_EQ(ConcurrencyLimiter(0).limit(), 1);
}

}  // namespace
}  // namespace WendriftAI

namespace WendriftAI {
namespace {

TEST(RunGenerations, CountersGrowPerKeyAndOnlyTheLatestIsCurrent) {
  RunGenerations generations;
  EXPECT_EQ(generations.current("a"), 0);
  EXPECT_FALSE(generations.isCurrent("a", 0));
  EXPECT_EQ(generations.advance("a"), 1);
  EXPECT_EQ(generations.advance("a"), 2);
  EXPECT_FALSE(generations.isCurrent("a", 1));
  EXPECT_TRUE(generations.isCurrent("a", 2));
  EXPECT_EQ(generations.current("a"), 2);
  EXPECT_EQ(generations.current("b"), 0);
  EXPECT_FALSE(generations.isCurrent("b", 0));
  EXPECT_EQ(generations.advance("b"), 1);
  EXPECT_EQ(generations.current("a"), 2);
}

}  // namespace
}  // namespace WendriftAI
