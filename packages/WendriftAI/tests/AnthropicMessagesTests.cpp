// The Anthropic Messages wire format: request bodies byte for byte, where the cache marks land,
// and the stream parser over hand-written streams and line tables.
#include <gtest/gtest.h>

#include "WendriftAI/AnthropicMessages.h"
#include "WireOutcome.h"

namespace WendriftAI {
namespace {

using nlohmann::json;

std::string anthropicBody(const QString& system, const QList<AgentMessage>& transcript, const QList<ToolSpec>& tools = {},
                          std::optional<ReasoningRequest> reasoning = std::nullopt,
                          std::optional<std::int64_t> max = std::nullopt, TranscriptEncodeCache* cache = nullptr) {
  return AnthropicAdapter("claude-x").requestBody(system, transcript, tools, reasoning, max, cache).toStdString();
}

const char kMixedReasoning[] =
    R"([{"type":"reasoning.text","format":"anthropic","index":0,"text":"hmm","signature":"sig"},)"
    R"({"type":"reasoning.encrypted","format":"openai","index":1,"data":"x"},)"
    R"({"type":"reasoning.encrypted","format":"anthropic","index":2,"data":"opaque"},)"
    R"({"type":"reasoning.text","format":"anthropic","index":3,"text":"unsigned"},)"
    R"({"type":"reasoning.encrypted","format":"anthropic","index":4,"data":""}])";

TEST(AnthropicRequest, BodiesAreCompactSortedAndComplete) {
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"one user message: no mark, the default output cap", anthropicBody("", {AgentMessage::user("hi")}),
       R"({"max_tokens":4096,"messages":[{"content":[{"text":"hi","type":"text"}],"role":"user"}],"model":"claude-x","stream":true})"},
      {"system block marked, a tool, adaptive thinking at high effort, a cap of 0",
       anthropicBody("Be brief.", {AgentMessage::user("")},
                     {{"list_tables", "Lists tables.", R"({"type":"object","properties":{"schema":{"type":"string"}}})"}},
                     ReasoningRequest{std::nullopt, std::nullopt, std::nullopt}, 0),
       R"({"max_tokens":4096,"messages":[{"content":[{"text":"","type":"text"}],"role":"user"}],"model":"claude-x",)"
       R"("output_config":{"effort":"high"},"stream":true,"system":[{"cache_control":{"type":"ephemeral"},"text":"Be brief.",)"
       R"("type":"text"}],"thinking":{"type":"adaptive"},"tools":[{"description":"Lists tables.","input_schema":)"
       R"({"additionalProperties":false,"properties":{"schema":{"type":["string","null"]}},"required":["schema"],)"
       R"("type":"object"},"name":"list_tables"}]})"},
      {"thinking off when disabled or asked by the system; an effort of its own",
       anthropicBody("", {}, {}, ReasoningRequest{false, QString("medium"), std::nullopt}, 100) +
           anthropicBody("", {}, {}, ReasoningRequest{true, QString("low"), true}, -5) +
           anthropicBody("", {}, {}, ReasoningRequest{true, QString("low"), false}),
       R"({"max_tokens":100,"messages":[],"model":"claude-x","stream":true,"thinking":{"type":"disabled"}})"
       R"({"max_tokens":4096,"messages":[],"model":"claude-x","stream":true,"thinking":{"type":"disabled"}})"
       R"({"max_tokens":4096,"messages":[],"model":"claude-x","output_config":{"effort":"low"},"stream":true,)"
       R"("thinking":{"type":"adaptive"}})"},
      {"own-format reasoning replayed first, calls, results merged with the next user turns",
       anthropicBody("", {AgentMessage::user("q"),
                          AgentMessage::assistant("", {{"call_1", "run_query", R"({"sql":"select 1"})"},
                                                       {"call_2", "list_tables", "not json"},
                                                       {"", "nameless_id", "{}"}},
                                                  QString(kMixedReasoning)),
                          AgentMessage::toolResultsOf({{"call_1", "run_query", "1 row"}, {"call_2", "list_tables", "t1"}}),
                          AgentMessage::user("next"), AgentMessage::assistant("", {}, std::nullopt),
                          AgentMessage::toolResultsOf({}), AgentMessage::user("again")}),
       R"({"max_tokens":4096,"messages":[{"content":[{"text":"q","type":"text"}],"role":"user"},{"content":[)"
       R"({"signature":"sig","thinking":"hmm","type":"thinking"},{"data":"opaque","type":"redacted_thinking"},)"
       R"({"id":"call_1","input":{"sql":"select 1"},"name":"run_query","type":"tool_use"},)"
       R"({"id":"call_2","input":{},"name":"list_tables","type":"tool_use"}],"role":"assistant"},{"content":[)"
       R"({"content":"1 row","tool_use_id":"call_1","type":"tool_result"},{"content":"t1","tool_use_id":"call_2",)"
       R"("type":"tool_result"},{"text":"next","type":"text"},{"cache_control":{"type":"ephemeral"},"text":"again",)"
       R"("type":"text"}],"role":"user"}],"model":"claude-x","stream":true})"},
      {"text before the calls, array arguments kept, other providers' and broken details ignored",
       anthropicBody("", {AgentMessage::assistant("a", {{"c", "f", "[1,2]"}, {"d", "g", "7"}},
                                                  QString(R"([{"type":"reasoning.text","format":"deepseek","text":"t","signature":"s"}])")),
                          AgentMessage::assistant("b", {}, QString("not json"))}),
       R"({"max_tokens":4096,"messages":[{"content":[{"text":"a","type":"text"},{"id":"c","input":[1,2],"name":"f",)"
       R"("type":"tool_use"},{"id":"d","input":{},"name":"g","type":"tool_use"}],"role":"assistant"},)"
       R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"b","type":"text"}],"role":"assistant"}],)"
       R"("model":"claude-x","stream":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

// The text (or type) of every marked block, in body order.
QStringList markedBlocks(const QList<AgentMessage>& transcript) {
  const json body = json::parse(anthropicBody("", transcript));
  QStringList marked;
  for (const json& message : body["messages"])
    for (const json& block : message["content"])
      if (block.contains("cache_control"))
        marked.append(QString::fromStdString(block.value("text", block.value("type", std::string()))));
  return marked;
}

QList<AgentMessage> assistantThenUsers(int users) {
  QList<AgentMessage> transcript{AgentMessage::assistant("a", {}, std::nullopt)};
  for (int i = 0; i < users; ++i) transcript.append(AgentMessage::user(QString("u%1").arg(i)));
  return transcript;
}

TEST(AnthropicRequest, CacheMarksLandOnTheLastBlockAndAtLeastFifteenBlocksApart) {
  const QString thinking = R"([{"type":"reasoning.text","format":"anthropic","index":0,"text":"t","signature":"s"}])";
  const struct {
    const char* name;
    QList<AgentMessage> transcript;
    QStringList marked;
  } cases[] = {
      {"one message is never marked", {AgentMessage::user("q")}, {}},
      {"two user entries merge into one message: unmarked", {AgentMessage::user("q"), AgentMessage::user("r")}, {}},
      {"twenty user entries after an assistant: the last and the 16th before it",
       assistantThenUsers(20), {"u3", "u19"}},
      {"a trailing thinking block is passed over for the block before it",
       {AgentMessage::user("q"), AgentMessage::assistant("", {}, thinking)}, {"q"}},
      {"three marks at most", assistantThenUsers(60), {"u27", "u43", "u59"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(markedBlocks(c.transcript), c.marked);
  }
}

TEST(AnthropicRequest, TheCacheKeepsUnmergedUnmarkedRowsAndStartsOverOnAShorterTranscript) {
  QList<AgentMessage> transcript{AgentMessage::user("q"),
                                 AgentMessage::assistant("", {{"c1", "run_query", "{}"}}, std::nullopt)};
  TranscriptEncodeCache cache;
  EXPECT_EQ(anthropicBody("s", transcript, {}, std::nullopt, std::nullopt, &cache), anthropicBody("s", transcript));
  transcript.append(AgentMessage::toolResultsOf({{"c1", "run_query", "1 row"}}));
  transcript.append(AgentMessage::user("more"));
  transcript.append(AgentMessage::assistant("", {}, std::nullopt));
  EXPECT_EQ(anthropicBody("s", transcript, {}, std::nullopt, std::nullopt, &cache), anthropicBody("s", transcript));
  EXPECT_EQ(cache.encodes, 5);
  EXPECT_EQ(cache.consumed, 5);
  // Four rows (the empty assistant turn gives none), the two user turns still apart, no marks.
  ASSERT_EQ(cache.rows.size(), 4u);
  EXPECT_EQ(cache.rows[2]["role"], "user");
  EXPECT_EQ(cache.rows[3]["role"], "user");
  EXPECT_EQ(json(cache.rows).dump().find("cache_control"), std::string::npos);

  transcript.resize(3);
  EXPECT_EQ(anthropicBody("s", transcript, {}, std::nullopt, std::nullopt, &cache), anthropicBody("s", transcript));
  EXPECT_EQ(cache.encodes, 8);
  EXPECT_EQ(cache.consumed, 3);
}

WireReplay::Replayed anthropicReplay(const std::vector<std::string>& lines) {
  AnthropicResponseParser parser;
  return WireReplay::replay(parser, lines);
}

using WireReplay::expectOutcome;
using WireReplay::Outcome;

TEST(AnthropicStream, RecordedStreamsGiveTheirReplies) {
  const struct {
    const char* fixture;
    Outcome outcome;
  } cases[] = {
      {"anthropic-text.sse",
       {{"Hello", ", café ☕", "!"},
        AgentReply{"Hello, café ☕!", {}, 2350,
                   QString(R"([{"format":"anthropic","index":0,"signature":"EqQBCgIYAhIMsig1",)"
                           R"("text":"The user greets; answer briefly.","type":"reasoning.text"}])"),
                   false}}},
      {"anthropic-tools.sse",
       {{"Let me look.", " Checking the tables too."},
        AgentReply{"Let me look. Checking the tables too.",
                   {{"toolu_01", "run_query", R"({"sql": "select 1"})"}, {"toolu_02", "list_tables", "{}"}},
                   590,
                   QString(R"([{"data":"EmwKAhgBEgy3va3pzix","format":"anthropic","index":0,"type":"reasoning.encrypted"}])"),
                   false}}},
      {"anthropic-max-tokens.sse",
       {{}, AgentReply{"", {{"toolu_a", "describe_table", R"({"table":"users"})"}}, 4106, std::nullopt, true}}},
      {"anthropic-cut.sse", {{"Half a sen", "tence"}, std::nullopt, AIError::Kind::truncated}},
      {"anthropic-error.sse", {{"Partial"}, std::nullopt, AIError::Kind::http, "Overloaded"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    expectOutcome(anthropicReplay(WireReplay::lines(WireReplay::fixture(c.fixture))), c.outcome);
  }
}

std::string event(const std::string& json) { return "data: " + json; }
std::string blockStart(int index, const std::string& block) {
  return event(R"({"type":"content_block_start","index":)" + std::to_string(index) + R"(,"content_block":)" + block + "}");
}
std::string blockDelta(int index, const std::string& delta) {
  return event(R"({"type":"content_block_delta","index":)" + std::to_string(index) + R"(,"delta":)" + delta + "}");
}
std::string stopReason(const std::string& reason) {
  return event(R"({"type":"message_delta","delta":{"stop_reason":")" + reason + R"("}})");
}
const std::string kMessageStop = event(R"({"type":"message_stop"})");

TEST(AnthropicStream, LineTables) {
  const std::string halfCall[] = {blockStart(0, R"({"type":"tool_use","id":"a","name":"f"})"),
                                  blockDelta(0, R"({"type":"input_json_delta","partial_json":"{\"x\":"})")};
  const struct {
    const char* name;
    std::vector<std::string> lines;
    Outcome outcome;
  } cases[] = {
      {"payload spacing, empty text, text blocks around a tool block are one text",
       {R"(data:{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})",
        blockDelta(1, R"({"type":"text_delta","text":""})"),
        blockStart(1, R"({"type":"tool_use","id":"t","name":"f"})"),
        "data: \t  " + blockDelta(2, R"({"type":"text_delta","text":"b"})").substr(6) + "   \t",
        kMessageStop},
       {{"a", "b"}, AgentReply{"ab", {{"t", "f", "{}"}}, std::nullopt, std::nullopt, false}}},
      {"tool blocks without an id are numbered by the blocks before them; a block started twice is one call",
       {blockStart(5, R"({"type":"tool_use","name":"f"})"), blockStart(6, R"({"type":"tool_use","name":"g"})"),
        blockStart(6, R"({"type":"tool_use","id":"again","name":"g"})"),
        blockDelta(6, R"({"type":"input_json_delta","partial_json":"{}"})"), stopReason("tool_use")},
       {{}, AgentReply{"", {{"call_0", "f", "{}"}, {"again", "g", "{}"}}, std::nullopt, std::nullopt, false}}},
      {"thinking: the last signature, unsigned and empty blocks dropped, block order",
       {blockStart(3, R"({"type":"thinking","thinking":"a"})"),
        blockDelta(3, R"({"type":"signature_delta","signature":"old"})"),
        blockDelta(3, R"({"type":"thinking_delta","thinking":"b"})"),
        blockDelta(3, R"({"type":"signature_delta","signature":"new"})"),
        blockStart(0, R"({"type":"redacted_thinking","data":"r"})"),
        blockStart(1, R"({"type":"thinking","thinking":"unsigned"})"), blockStart(2, R"({"type":"redacted_thinking"})"),
        blockDelta(2, R"({"type":"signature_delta","signature":"not for redacted"})"),
        blockDelta(0, R"({"type":"thinking_delta","thinking":"not for redacted"})"), stopReason("end_turn")},
       {{},
        AgentReply{"", {}, std::nullopt,
                   QString(R"([{"data":"r","format":"anthropic","index":0,"type":"reasoning.encrypted"},)"
                           R"({"format":"anthropic","index":3,"signature":"new","text":"ab","type":"reasoning.text"}])"),
                   false}}},
      {"deltas for blocks never started change nothing",
       {blockDelta(7, R"({"type":"input_json_delta","partial_json":"{\"x\":1}"})"),
        blockDelta(8, R"({"type":"thinking_delta","thinking":"lost"})"),
        blockDelta(8, R"({"type":"signature_delta","signature":"lost"})"), kMessageStop},
       {{}, AgentReply{}}},
      {"usage: the largest of each counter, summed",
       {event(R"({"type":"message_start","message":{"usage":{"input_tokens":1200,"cache_read_input_tokens":800,)"
              R"("cache_creation_input_tokens":0,"output_tokens":1}}})"),
        event(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":350,"input_tokens":3}})")},
       {{}, AgentReply{"", {}, 2350, std::nullopt, false}}},
      {"ignored lines", {"event: message_start", ": comment", "", "data:", "data: nonsense", "data: []",
                         event(R"({"type":7})"), event(R"({"no":"type"})"), event(R"({"type":"ping"})"), kMessageStop},
       {{}, AgentReply{}}},
      {"a length end drops the half-written call",
       {halfCall[0], halfCall[1], stopReason("max_tokens")}, {{}, AgentReply{"", {}, std::nullopt, std::nullopt, true}}},
      {"the same call without a length end fails the turn",
       {halfCall[0], halfCall[1], stopReason("end_turn"), kMessageStop}, {{}, std::nullopt, AIError::Kind::truncated}},
      {"arguments that are JSON but no object",
       {blockStart(0, R"({"type":"tool_use","id":"a","name":"f"})"),
        blockDelta(0, R"({"type":"input_json_delta","partial_json":"[1]"})"), kMessageStop},
       {{}, std::nullopt, AIError::Kind::truncated}},
      {"refusal", {stopReason("refusal"), kMessageStop}, {{}, std::nullopt, AIError::Kind::refused}},
      {"an error event without an error member is remembered past message_stop",
       {event(R"({"type":"error"})"), kMessageStop},
       {{}, std::nullopt, AIError::Kind::http, "The model provider reported a stream error."}},
      {"an error event with its member ends the stream as an error frame",
       {event(R"({"type":"error","error":{"type":"api_error","message":"Internal"}})"), kMessageStop},
       {{}, std::nullopt, AIError::Kind::http, "Internal"}},
      {"nothing at all is cut off", {}, {{}, std::nullopt, AIError::Kind::truncated}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome(anthropicReplay(c.lines), c.outcome);
  }
}

// Text deltas are read without a document when written compactly; every spelling near that one
// must still give what the document says: its text, or nothing for a line the parse rejects.
TEST(AnthropicStream, TextDeltasGiveWhatTheirDocumentSays) {
  const std::string head = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)";
  const std::string payloads[] = {
      head + R"("plain"}})",
      head + R"("café ☕ 42"}})",
      head + R"("\"q\" \\ \/ \b\f\n\r\t end"}})",
      head + R"("\u00e9\n"}})",
      head + R"("lone \ud800"}})",
      head + R"("bad \x"}})",
      head + "\"raw \x01 control\"}}",
      head + "\"ill-formed \xC3( byte\"}}",
      head + R"("unterminated \"}})",
      head + R"("a","text":"b"}})",
      head + R"("a","more":1}})",
      head + R"("a"}}x)",
      head + R"("a"} })",
      head + R"(""}})",
      R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"zero"}})",
      R"({"type":"content_block_delta","index":-1,"delta":{"type":"text_delta","text":"minus"}})",
      R"({"type":"content_block_delta","index":123456789012345678901,"delta":{"type":"text_delta","text":"big"}})",
      R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"seven"}})",
      R"({"type":"content_block_delta", "index":0,"delta":{"type":"text_delta","text":"spaced"}})",
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    const json document = json::parse(payload, nullptr, false);
    QStringList expected;
    if (document.is_object() && document.value("type", "") == "content_block_delta" && document.contains("delta") &&
        document["delta"].is_object() && document["delta"].value("type", "") == "text_delta" &&
        document["delta"].contains("text") && document["delta"]["text"].is_string()) {
      const std::string text = document["delta"]["text"].get<std::string>();
      if (!text.empty()) expected.append(QString::fromStdString(text));
    }
    AnthropicResponseParser parser;
    QList<AgentStreamEvent> events;
    parser.consume("data: " + payload, events);
    parser.consume(kMessageStop, events);
    QStringList got;
    for (const AgentStreamEvent& event : events) got.append(event.text);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(parser.finish().text, expected.join(QString()));
  }
}

}  // namespace
}  // namespace WendriftAI
