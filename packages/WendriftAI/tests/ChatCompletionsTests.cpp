// The chat-completions wire format: request bodies byte for byte, the stream parser over
// hand-written streams and line tables, and the tool-schema normaliser it shares.
#include <gtest/gtest.h>

#include <thread>

#include "WendriftAI/AIError.h"
#include "WendriftAI/ChatCompletions.h"
#include "WendriftAI/SSELineSplitter.h"
#include "WendriftAI/ToolSchema.h"
#include "WireReplay.h"

namespace WendriftAI {
namespace {

using nlohmann::json;

std::string body(const QString& system, const QList<AgentMessage>& transcript, const QList<ToolSpec>& tools = {},
                 std::optional<ReasoningRequest> reasoning = std::nullopt, std::optional<std::int64_t> max = std::nullopt,
                 TranscriptEncodeCache* cache = nullptr) {
  return DeepSeekAdapter("deepseek-chat").requestBody(system, transcript, tools, reasoning, max, cache).toStdString();
}

const char kDeepSeekReasoning[] =
    R"([{"type":"reasoning.text","format":"deepseek","index":0,"text":"think "},)"
    R"({"type":"reasoning.text","format":"deepseek","index":1,"text":"twice"},{"type":"reasoning.encrypted","format":"deepseek","data":"x"}])";

TEST(ChatCompletionsRequest, BodiesAreCompactSortedAndComplete) {
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"no system, no reasoning request", body("", {AgentMessage::user("hi")}),
       R"({"messages":[{"content":"hi","role":"user"}],"model":"deepseek-chat","stream":true,)"
       R"("stream_options":{"include_usage":true},"thinking":{"type":"disabled"}})"},
      {"enabled without effort, a tool, a cap",
       body("Be brief.", {AgentMessage::user("")},
            {{"list_tables", "Lists tables.", R"({"type":"object","properties":{"schema":{"type":"string"}}})"}},
            ReasoningRequest{true, std::nullopt, std::nullopt}, 100),
       R"({"max_tokens":100,"messages":[{"content":"Be brief.","role":"system"},{"content":"","role":"user"}],)"
       R"("model":"deepseek-chat","reasoning_effort":"high","stream":true,"stream_options":{"include_usage":true},)"
       R"("thinking":{"type":"enabled"},"tools":[{"function":{"description":"Lists tables.","name":"list_tables",)"
       R"("parameters":{"additionalProperties":false,"properties":{"schema":{"type":["string","null"]}},)"
       R"("required":["schema"],"type":"object"}},"type":"function"}]})"},
      {"enabled unsaid is disabled; an empty effort is sent", body("", {}, {}, ReasoningRequest{std::nullopt, QString("low"), std::nullopt}) +
                                                                    body("", {}, {}, ReasoningRequest{true, QString(""), std::nullopt}),
       R"({"messages":[],"model":"deepseek-chat","stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"disabled"}})"
       R"({"messages":[],"model":"deepseek-chat","reasoning_effort":"","stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"enabled"}})"},
      {"calls, results and the reasoning replay",
       body("", {AgentMessage::user("q"),
                 AgentMessage::assistant("", {{"call_1", "run_query", ""}}, QString(kDeepSeekReasoning)),
                 AgentMessage::toolResultsOf({{"call_1", "run_query", "1 row"}, {"call_2", "x", "y"}}),
                 AgentMessage::assistant("done", {}, std::nullopt),
                 AgentMessage::assistant("other", {}, QString(R"([{"type":"reasoning.text","format":"openai","index":0,"text":"no"}])")),
                 AgentMessage::toolResultsOf({})}),
       R"({"messages":[{"content":"q","role":"user"},{"content":"","reasoning_content":"think twice","role":"assistant",)"
       R"("tool_calls":[{"function":{"arguments":"","name":"run_query"},"id":"call_1","type":"function"}]},)"
       R"({"content":"1 row","role":"tool","tool_call_id":"call_1"},{"content":"y","role":"tool","tool_call_id":"call_2"},)"
       R"({"content":"done","reasoning_content":"","role":"assistant"},{"content":"other","reasoning_content":"","role":"assistant"}],)"
       R"("model":"deepseek-chat","stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"disabled"}})"},
      {"reasoning of other formats and text that is not JSON is not replayed and never sent",
       body("", {AgentMessage::assistant("a", {}, QString(R"([{"type":"reasoning.text","format":"anthropic","index":0,"text":"no"}])")),
                 AgentMessage::assistant("b", {}, QString("not json"))}),
       R"({"messages":[{"content":"a","role":"assistant"},{"content":"b","role":"assistant"}],"model":"deepseek-chat",)"
       R"("stream":true,"stream_options":{"include_usage":true},"thinking":{"type":"disabled"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(ChatCompletionsRequest, TheCacheEncodesEachEntryOnceAndKeepsReasoningForLaterReplays) {
  QList<AgentMessage> transcript{AgentMessage::user("q"), AgentMessage::assistant("a", {}, QString(kDeepSeekReasoning))};
  TranscriptEncodeCache cache;
  EXPECT_EQ(body("s", transcript, {}, std::nullopt, std::nullopt, &cache), body("s", transcript));
  transcript.append(AgentMessage::toolResultsOf({{"c", "n", "r"}}));
  transcript.append(AgentMessage::assistant("b", {}, std::nullopt));
  // The second round still replays the first assistant's reasoning from the cached rows.
  EXPECT_EQ(body("s", transcript, {}, std::nullopt, std::nullopt, &cache), body("s", transcript));
  EXPECT_EQ(cache.encodes, 4);
  EXPECT_EQ(cache.consumed, 4);
  // A shorter transcript (a retry from earlier) starts the cache over.
  transcript.resize(1);
  EXPECT_EQ(body("s", transcript, {}, std::nullopt, std::nullopt, &cache), body("s", transcript));
  EXPECT_EQ(cache.encodes, 5);
  EXPECT_EQ(cache.rows.size(), 1u);
}

struct Streamed {
  QStringList events;
  std::optional<AgentReply> reply;
  std::optional<AIError::Kind> error;
};

Streamed parse(const std::vector<std::string>& lines) {
  DeepSeekResponseParser parser;
  const WireReplay::Replayed got = WireReplay::replay(parser, lines);
  return {got.events, got.reply, got.errorKind()};
}

std::vector<std::string> fixtureLines(const char* name) {
  std::vector<std::string> lines = WireReplay::lines(WireReplay::fixture(name));
  EXPECT_FALSE(lines.empty()) << name;
  return lines;
}

TEST(ChatCompletionsStream, RecordedStreamsGiveTheirReplies) {
  const struct {
    const char* fixture;
    QStringList events;
    std::optional<AgentReply> reply;
    std::optional<AIError::Kind> error;
  } cases[] = {
      {"chat-completions-text.sse",
       {"Hello", ", café ☕", "!"},
       AgentReply{"Hello, café ☕!", {}, 42,
                  QString(R"([{"format":"deepseek","index":0,"text":"The user greets; answer briefly.","type":"reasoning.text"}])"),
                  false},
       std::nullopt},
      {"chat-completions-tools.sse",
       {"Looking."},
       AgentReply{"Looking.",
                  {{"call_1", "run_query", R"({"sql":"select 1"})"}, {"call_2", "list_tables", "{}"}},
                  120,
                  std::nullopt,
                  false},
       std::nullopt},
      {"chat-completions-length.sse",
       {},
       AgentReply{"", {{"call_a", "describe_table", R"({"table":"users"})"}}, 4096, std::nullopt, true},
       std::nullopt},
      {"chat-completions-cut.sse", {"Half a sen", "tence"}, std::nullopt, AIError::Kind::truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Streamed got = parse(fixtureLines(c.fixture));
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.reply, c.reply);
    EXPECT_EQ(got.error, c.error);
    if (got.reply) {
      EXPECT_EQ(got.events.join(QString()), got.reply->text);
    }
  }
}

std::string chunk(const std::string& delta, const std::string& finish = "null") {
  return R"(data: {"choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" + finish + "}]}";
}

TEST(ChatCompletionsStream, LineTables) {
  const std::string done = "data: [DONE]";
  const struct {
    const char* name;
    std::vector<std::string> lines;
    QStringList events;
    std::optional<AgentReply> reply;
    std::optional<AIError::Kind> error;
  } cases[] = {
      {"entries without an index: an id starts a call, none continues the latest",
       {chunk(R"({"tool_calls":[{"id":"x","function":{"name":"f","arguments":"{\"a\""}}]})"),
        chunk(R"({"tool_calls":[{"function":{"arguments":":1}"}}]})"),
        chunk(R"({"tool_calls":[{"id":null,"function":{"name":"g"}}]})"),
        chunk(R"({"tool_calls":[{"id":"y"},{"id":"y2","function":{"name":"h","arguments":"{}"}}]})", R"("tool_calls")")},
       {},
       AgentReply{"", {{"x", "f", "{\"a\":1}"}, {"y2", "h", "{}"}}, std::nullopt, std::nullopt, false},
       std::nullopt},
      {"a name in pieces, an id sent twice keeps the last",
       {chunk(R"({"tool_calls":[{"index":3,"id":"first","function":{"name":"run_"}}]})"),
        chunk(R"({"tool_calls":[{"index":3,"id":"second","function":{"name":"query","arguments":""}}]})", R"("stop")")},
       {},
       AgentReply{"", {{"second", "run_query", "{}"}}, std::nullopt, std::nullopt, false},
       std::nullopt},
      {"content and refusal in one delta, reasoning never an event",
       {chunk(R"({"content":"a","refusal":"b","reasoning_content":""})"), chunk(R"({"content":""})"), done},
       {"a", "b"},
       AgentReply{"ab", {}, std::nullopt, std::nullopt, false},
       std::nullopt},
      {"ignored lines and chunks",
       {"event: x", ": comment", "", "data:", "data: nonsense", "data: []", R"(data: {"choices":"no"})",
        R"(data: {"choices":[{"delta":"no"}]})", R"(data: {"choices":[{"delta":{"content":7}}]})",
        "data:\t" + chunk(R"({"content":"kept"})").substr(5) + " \t", done},
       {"kept"},
       AgentReply{"kept", {}, std::nullopt, std::nullopt, false},
       std::nullopt},
      {"a payload padded with no-break and ideographic spaces is read",
       {"data:\u3000" + chunk(R"({"content":"kept"})").substr(5) + "\u00A0", done},
       {"kept"},
       AgentReply{"kept", {}, std::nullopt, std::nullopt, false},
       std::nullopt},
      {"usage: null leaves the last count, counts without a total add up",
       {R"(data: {"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":30}})", R"(data: {"choices":[],"usage":null})",
        chunk("{}", R"("stop")")},
       {},
       AgentReply{"", {}, 42, std::nullopt, false},
       std::nullopt},
      {"half-written arguments without a length end",
       {chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"x\":"}}]})", R"("tool_calls")")},
       {}, std::nullopt, AIError::Kind::truncated},
      {"arguments that are JSON but no object", {chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"[1]"}}]})", R"("stop")")},
       {}, std::nullopt, AIError::Kind::truncated},
      {"content filter", {chunk(R"({"content":"x"})", R"("content_filter")")}, {"x"}, std::nullopt,
       AIError::Kind::contentFiltered},
      {"a later finish reason replaces an earlier one",
       {chunk("{}", R"("length")"), chunk("{}", R"("stop")")}, {}, AgentReply{}, std::nullopt},
      {"[DONE] without a finish reason is a whole reply", {done}, {}, AgentReply{}, std::nullopt},
      {"nothing at all is cut off", {}, {}, std::nullopt, AIError::Kind::truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Streamed got = parse(c.lines);
    EXPECT_EQ(got.events, c.events);
    EXPECT_EQ(got.reply, c.reply);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(ChatCompletionsStream, DeeplyNestedPayloadsUnderTheCapAreSkippedWithoutExhaustingTheStack) {
  const std::string nested = "data: " + std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const Streamed got = parse({nested, chunk(R"({"content":"ok"})", R"("stop")")});
  EXPECT_EQ(got.events, QStringList{"ok"});
}

TEST(ChatCompletionsUsage, CountsFollowTheTable) {
  const struct {
    const char* usage;
    std::optional<std::int64_t> tokens;
  } cases[] = {
      {R"({"prompt_tokens":12,"completion_tokens":30})", 42}, {R"({"total_tokens":40,"prompt_tokens":12})", 40},
      {R"({"completion_tokens":7})", 7},                      {"{}", std::nullopt},
      {R"({"total_tokens":"40","prompt_tokens":1.5})", std::nullopt}, {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    const json usage = json::parse(c.usage);
    EXPECT_EQ(chatCompletionsUsage(&usage), c.tokens);
  }
  EXPECT_EQ(chatCompletionsUsage(nullptr), std::nullopt);
}

TEST(ToolSchema, NormalisedSchemasFollowTheTable) {
  const struct {
    const char* schema;
    const char* normalized;
  } cases[] = {
      {R"({"type":"object","properties":{"a":{"type":"string"},"b":{"type":"integer"}},"required":["a","zz"]})",
       R"({"additionalProperties":false,"properties":{"a":{"type":"string"},"b":{"type":["integer","null"]}},"required":["a","b"],"type":"object"})"},
      {R"({"properties":{"e":{"type":"string","enum":["x","y"]},"d":{"description":"free"}}})",
       R"({"additionalProperties":false,"properties":{"d":{"anyOf":[{"description":"free"},{"type":"null"}]},"e":{"enum":["x","y",null],"type":["string","null"]}},"required":["d","e"],"type":"object"})"},
      {R"({"type":["object","null"],"additionalProperties":{"type":"string"},"properties":{"p":{"anyOf":[{"type":"null"}]},"q":{"oneOf":[{"type":"string"}]}}})",
       R"({"additionalProperties":false,"properties":{"p":{"anyOf":[{"type":"null"}]},"q":{"oneOf":[{"type":"string"},{"type":"null"}]}},"required":["p","q"],"type":["object","null"]})"},
      {R"({"type":"array","items":{"type":"object","properties":{"n":{"type":"number"}}},"$defs":{"d":{"properties":{}}}})",
       R"({"$defs":{"d":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}},"items":{"additionalProperties":false,"properties":{"n":{"type":["number","null"]}},"required":["n"],"type":"object"},"type":"array"})"},
      {R"([{"type":"object"},{"type":"string"}])",
       R"([{"additionalProperties":false,"properties":{},"required":[],"type":"object"},{"type":"string"}])"},
      {"", "{}"},
      {"not json", "{}"},
      {"42", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(normalizedToolSchema(QString::fromUtf8(c.schema)).dump(), c.normalized);
  }
}

TEST(ToolSchema, ThreadsAskingTogetherGetOneAnswer) {
  const QString schema = R"({"type":"object","properties":{"threaded":{"type":"boolean"}}})";
  const std::string expected = normalizeSchemaValue(json::parse(schema.toStdString())).dump();
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 100; ++round) answers[i] = normalizedToolSchema(schema).dump();
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace WendriftAI
