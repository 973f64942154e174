// The OpenAI Responses wire format: request bodies byte for byte and the stream parser over
// hand-written streams and line tables.
#include <gtest/gtest.h>

#include "WendriftAI/OpenAIResponses.h"
#include "WireOutcome.h"

namespace WendriftAI {
namespace {

std::string responsesBody(const QString& system, const QList<AgentMessage>& transcript, const QList<ToolSpec>& tools = {},
                          std::optional<ReasoningRequest> reasoning = std::nullopt,
                          std::optional<std::int64_t> max = std::nullopt, TranscriptEncodeCache* cache = nullptr) {
  return OpenAIResponsesAdapter("gpt-x").requestBody(system, transcript, tools, reasoning, max, cache).toStdString();
}

const char kOpenAIReasoning[] =
    R"([{"type":"reasoning.encrypted","format":"openai","index":0,"data":"enc","id":"rs_1"},)"
    R"({"type":"reasoning.encrypted","format":"openai","index":1,"data":"","id":7},)"
    R"({"type":"reasoning.encrypted","format":"anthropic","index":2,"data":"a"},)"
    R"({"type":"reasoning.text","format":"deepseek","index":0,"text":"d"},)"
    R"({"type":"reasoning.text","format":"openai","index":3,"text":"t"},)"
    R"({"type":"reasoning.encrypted","format":"openai","index":4}])";

TEST(ResponsesRequest, BodiesAreCompactSortedAndComplete) {
  const std::string head = R"({"include":["reasoning.encrypted_content"],"input":)";
  const struct {
    const char* name;
    std::string got;
    std::string expected;
  } cases[] = {
      {"one user message, no reasoning member", responsesBody("", {AgentMessage::user("hi")}),
       head + R"([{"content":"hi","role":"user"}],"model":"gpt-x","store":false,"stream":true})"},
      {"system first, a strict tool, effort medium when unsaid whatever enabled says, a cap of 0 sent",
       responsesBody("Be brief.", {AgentMessage::user("")},
                     {{"list_tables", "Lists tables.", R"({"type":"object","properties":{"schema":{"type":"string"}}})"}},
                     ReasoningRequest{false, std::nullopt, std::nullopt}, 0),
       head + R"([{"content":"Be brief.","role":"system"},{"content":"","role":"user"}],"max_output_tokens":0,)"
              R"("model":"gpt-x","reasoning":{"effort":"medium","summary":"auto"},"store":false,"stream":true,)"
              R"("tools":[{"description":"Lists tables.","name":"list_tables","parameters":{"additionalProperties":false,)"
              R"("properties":{"schema":{"type":["string","null"]}},"required":["schema"],"type":"object"},)"
              R"("strict":true,"type":"function"}]})"},
      {"the system asks for no effort; an empty effort is sent",
       responsesBody("", {}, {}, ReasoningRequest{true, QString("high"), true}) +
           responsesBody("", {}, {}, ReasoningRequest{true, QString(""), false}),
       head + R"([],"model":"gpt-x","reasoning":{"effort":"none"},"store":false,"stream":true})" + head +
           R"([],"model":"gpt-x","reasoning":{"effort":"","summary":"auto"},"store":false,"stream":true})"},
      {"own-format reasoning first, calls, outputs, empty assistant text",
       responsesBody("", {AgentMessage::user("q"),
                          AgentMessage::assistant("", {{"call_1", "run_query", ""}, {"call_2", "list_tables", R"({"a":1})"}},
                                                  QString(kOpenAIReasoning)),
                          AgentMessage::toolResultsOf({{"call_1", "run_query", "1 row"}}),
                          AgentMessage::assistant("", {}, QString("not json")),
                          AgentMessage::assistant("done", {{"call_3", "f", "{}"}}, std::nullopt),
                          AgentMessage::toolResultsOf({})}),
       head + R"([{"content":"q","role":"user"},{"encrypted_content":"enc","id":"rs_1","summary":[],"type":"reasoning"},)"
              R"({"encrypted_content":"","summary":[],"type":"reasoning"},)"
              R"({"arguments":"{}","call_id":"call_1","name":"run_query","type":"function_call"},)"
              R"({"arguments":"{\"a\":1}","call_id":"call_2","name":"list_tables","type":"function_call"},)"
              R"({"call_id":"call_1","output":"1 row","type":"function_call_output"},{"content":"","role":"assistant"},)"
              R"({"content":"done","role":"assistant"},{"arguments":"{}","call_id":"call_3","name":"f","type":"function_call"}],)"
              R"("model":"gpt-x","store":false,"stream":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
  }
}

TEST(ResponsesRequest, TheCacheEncodesEachEntryOnceAndStartsOverOnAShorterTranscript) {
  QList<AgentMessage> transcript{AgentMessage::user("q"),
                                 AgentMessage::assistant("", {{"c", "f", ""}}, QString(kOpenAIReasoning))};
  TranscriptEncodeCache cache;
  EXPECT_EQ(responsesBody("s", transcript, {}, std::nullopt, std::nullopt, &cache), responsesBody("s", transcript));
  // The same transcript again encodes nothing.
  EXPECT_EQ(responsesBody("s", transcript, {}, std::nullopt, std::nullopt, &cache), responsesBody("s", transcript));
  EXPECT_EQ(cache.encodes, 2);
  transcript.append(AgentMessage::toolResultsOf({{"c", "f", "r"}}));
  EXPECT_EQ(responsesBody("s", transcript, {}, std::nullopt, std::nullopt, &cache), responsesBody("s", transcript));
  EXPECT_EQ(cache.encodes, 3);
  transcript.resize(1);
  EXPECT_EQ(responsesBody("s", transcript, {}, std::nullopt, std::nullopt, &cache), responsesBody("s", transcript));
  EXPECT_EQ(cache.encodes, 4);
  EXPECT_EQ(cache.rows.size(), 1u);
}

using WireReplay::Outcome;

void expectResponses(const std::vector<std::string>& lines, const Outcome& expected) {
  OpenAIResponsesParser parser;
  WireReplay::expectOutcome(WireReplay::replay(parser, lines), expected);
}

TEST(ResponsesStream, RecordedStreamsGiveTheirReplies) {
  const struct {
    const char* fixture;
    Outcome outcome;
  } cases[] = {
      {"responses-text.sse",
       {{"Hello", ", café ☕", "!"},
        AgentReply{"Hello, café ☕!", {}, 42,
                   QString(R"([{"data":"gAAAAABenc1","format":"openai","id":"rs_1","index":0,"type":"reasoning.encrypted"}])"),
                   false}}},
      {"responses-tools.sse",
       {{"Looking."},
        AgentReply{"Looking.",
                   {{"call_1", "run_query", R"({"sql":"select 1"})"}, {"call_2", "list_tables", "{}"}},
                   120,
                   QString(R"([{"data":"gAAAAABenc2","format":"openai","id":"rs_2","index":0,"type":"reasoning.encrypted"}])"),
                   false}}},
      {"responses-incomplete.sse",
       {{}, AgentReply{"", {{"call_a", "describe_table", R"({"table":"users"})"}}, 4096, std::nullopt, true}}},
      {"responses-cut.sse", {{"Half a sen", "tence"}, std::nullopt, AIError::Kind::truncated}},
      {"responses-failed.sse",
       {{"Partial"}, std::nullopt, AIError::Kind::http, "The server had an error while processing your request."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    expectResponses(WireReplay::lines(WireReplay::fixture(c.fixture)), c.outcome);
  }
}

std::string data(const std::string& json) { return "data: " + json; }
std::string ended(const std::string& type, const std::string& response) {
  return data(R"({"type":")" + type + R"(","response":)" + response + "}");
}
std::string callAdded(const std::string& id, const std::string& callID, const std::string& name) {
  return data(R"({"type":"response.output_item.added","item":{"type":"function_call","id":")" + id +
              R"(","call_id":")" + callID + R"(","name":")" + name + R"("}})");
}
std::string argsDelta(const std::string& id, const std::string& delta) {
  return data(R"({"type":"response.function_call_arguments.delta","item_id":")" + id + R"(","delta":)" + delta + "}");
}
std::string argsDone(const std::string& id, const std::string& arguments) {
  return data(R"({"type":"response.function_call_arguments.done","item_id":")" + id + R"(","arguments":)" + arguments + "}");
}
std::string callDone(const std::string& id, const std::string& arguments) {
  return data(R"({"type":"response.output_item.done","item":{"type":"function_call","id":")" + id +
              R"(","arguments":)" + arguments + "}}");
}
std::string textDelta(const char* type, const std::string& delta) {
  return data(std::string(R"({"type":")") + type + R"(","delta":")" + delta + R"("})");
}
const std::string kCompleted = ended("response.completed", R"({"status":"completed"})");

TEST(ResponsesStream, LineTables) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    Outcome outcome;
  } cases[] = {
      {"output and refusal text in arrival order; summaries, blank payloads and other lines ignored",
       {textDelta("response.output_text.delta", "a"), textDelta("response.refusal.delta", "b"),
        textDelta("response.reasoning_summary_text.delta", "hidden"), textDelta("response.output_text.delta", ""),
        "data:    ", "data: [DONE]", ": comment", "event: response.output_text.delta", "data: nonsense", "data: [1]",
        data(R"({"type":["x"]})"), textDelta("response.output_text.delta", "c"), kCompleted},
       {{"a", "b", "c"}, AgentReply{"abc", {}, std::nullopt, std::nullopt, false}}},
      {"a payload padded with no-break and ideographic spaces is read",
       {"data:\u00A0 " + textDelta("response.output_text.delta", "a").substr(6) + "\u3000\t\u2009", kCompleted},
       {{"a"}, AgentReply{"a", {}, std::nullopt, std::nullopt, false}}},
      {"an item announced twice is one call; items of other kinds or without an id are no calls",
       {callAdded("fc", "c1", "f"), argsDelta("fc", R"("{\"x\":")"), callAdded("fc", "c1", "f"),
        argsDelta("fc", R"("{\"y\":2}")"),
        data(R"({"type":"response.output_item.added","item":{"type":"function_call","call_id":"c2","name":"g"}})"),
        data(R"({"type":"response.output_item.added","item":{"type":"message","id":"m"}})"), argsDelta("m", R"("{}")"),
        kCompleted},
       {{}, AgentReply{"", {{"c1", "f", R"({"y":2})"}}, std::nullopt, std::nullopt, false}}},
      {"arguments given only by their done event, or only by the finished item, reach the call",
       {callAdded("fa", "c1", "run_query"), argsDone("fa", R"("{\"sql\":\"select 1\"}")"),
        callAdded("fb", "c2", "run_query"), callDone("fb", R"("{\"sql\":\"select 2\"}")"), kCompleted},
       {{},
        AgentReply{"",
                   {{"c1", "run_query", R"({"sql":"select 1"})"}, {"c2", "run_query", R"({"sql":"select 2"})"}},
                   std::nullopt, std::nullopt, false}}},
      {"the done event's full text wins over deltas that differ; a done event for no call, without text or with "
       "empty text changes nothing",
       {callAdded("fa", "c1", "f"), argsDelta("fa", R"("{\"x\":")"), argsDone("fa", R"("{\"x\":1}")"),
        argsDone("fa", "7"), data(R"({"type":"response.function_call_arguments.done","item_id":"fa"})"),
        argsDone("fa", R"("")"), callDone("fa", R"("")"),
        argsDone("nobody", R"("{\"y\":2}")"), kCompleted},
       {{}, AgentReply{"", {{"c1", "f", R"({"x":1})"}}, std::nullopt, std::nullopt, false}}},
      {"usage: the total, else input plus output, an empty object 0",
       {ended("response.completed", R"({"usage":{"input_tokens":10,"output_tokens":5}})")},
       {{}, AgentReply{"", {}, 15, std::nullopt, false}}},
      {"usage with a total", {ended("response.completed", R"({"usage":{"input_tokens":10,"output_tokens":5,"total_tokens":20}})")},
       {{}, AgentReply{"", {}, 20, std::nullopt, false}}},
      {"usage without counts", {ended("response.completed", R"({"usage":{}})")}, {{}, AgentReply{"", {}, 0, std::nullopt, false}}},
      {"a completed response whose status is incomplete ended for length",
       {ended("response.completed", R"({"status":"incomplete"})")}, {{}, AgentReply{"", {}, std::nullopt, std::nullopt, true}}},
      {"incomplete for the content filter", {ended("response.incomplete", R"({"incomplete_details":{"reason":"content_filter"}})")},
       {{}, std::nullopt, AIError::Kind::contentFiltered}},
      {"half-written arguments in a completed response",
       {callAdded("fc", "c1", "f"), argsDelta("fc", R"("{\"x\":")"), kCompleted}, {{}, std::nullopt, AIError::Kind::truncated}},
      {"two kept reasoning items are numbered; one without an id has none",
       {data(R"({"type":"response.output_item.done","item":{"type":"reasoning","id":"r1","encrypted_content":"e1"}})"),
        data(R"({"type":"response.output_item.done","item":{"type":"reasoning","encrypted_content":"e2"}})"),
        data(R"({"type":"response.output_item.done","item":{"type":"reasoning","id":"r3","encrypted_content":7}})"), kCompleted},
       {{},
        AgentReply{"", {}, std::nullopt,
                   QString(R"([{"data":"e1","format":"openai","id":"r1","index":0,"type":"reasoning.encrypted"},)"
                           R"({"data":"e2","format":"openai","index":1,"type":"reasoning.encrypted"}])"),
                   false}}},
      {"a failed response without a message", {ended("response.failed", R"({"status":"failed"})"), kCompleted},
       {{}, std::nullopt, AIError::Kind::http, "The model provider failed the response."}},
      {"an error event with its message at the top level", {data(R"({"type":"error","code":"x","message":"boom"})")},
       {{}, std::nullopt, AIError::Kind::http, "boom"}},
      {"an error event without a message", {data(R"({"type":"error"})")},
       {{}, std::nullopt, AIError::Kind::http, "The model provider reported a stream error."}},
      {"[DONE] without a terminal event is cut off", {"data: [DONE]"}, {{}, std::nullopt, AIError::Kind::truncated}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectResponses(c.lines, c.outcome);
  }
}

}  // namespace
}  // namespace WendriftAI
