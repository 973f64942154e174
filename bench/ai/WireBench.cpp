// The wire formats' own costs, each beside a bare twin measured in the same run: cutting a large
// stream of small deltas into lines, reading an Anthropic stream line by line (error frames
// included), and building a long tool transcript's request body through the encode cache. The
// first two targets are printed from alternated rounds of each side and its twin.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../AlternatedRounds.h"
#include "../RatioReporter.h"
#include "WendriftAI/AnthropicMessages.h"
#include "WendriftAI/ChatCompletions.h"
#include "WendriftAI/OpenAIResponses.h"
#include "WendriftAI/SSELineSplitter.h"
#include "WendriftAI/StreamError.h"
#include "../BenchGuard.h"

namespace {

using namespace WendriftAI;
using nlohmann::json;

// An Anthropic stream of text deltas of a few words, as a model streams them.
std::string deltaStream(std::size_t bytes) {
  std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":12,\"output_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
  const char* const words[] = {"the ", "query ", "returns ", "café ", "rows ", "from ", "orders ", "— ", "42 ", "és "};
  for (std::size_t i = 0; body.size() < bytes; ++i) {
    body += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"";
    body += words[i % 10];
    body += words[(i * 7) % 10];
    body += "\"}}\n\n";
  }
  body += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":900}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return body;
}

// The body cut as a network delivers it: chunks of 1 to 16 KiB, the same cuts on every run.
std::vector<std::string_view> chunksOf(const std::string& body) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> size(1024, 16 * 1024);
  std::vector<std::string_view> chunks;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t take = std::min(size(random), body.size() - at);
    chunks.emplace_back(body.data() + at, take);
    at += take;
  }
  return chunks;
}

struct Stream {
  std::string body;
  std::vector<std::string_view> chunks;
  explicit Stream(std::size_t bytes) : body(deltaStream(bytes)), chunks(chunksOf(body)) {}
};

const Stream& bigStream() {
  static const Stream stream(std::size_t(64) * 1024 * 1024);
  return stream;
}
const Stream& parseStream() {
  static const Stream stream(std::size_t(8) * 1024 * 1024);
  return stream;
}

// The bare twin of the splitter: memchr for LF, one CR before it dropped, the same strings made.
class MemchrSplitter {
 public:
  void feed(std::string_view chunk, std::vector<std::string>& lines) {
    const char* at = chunk.data();
    const char* const end = at + chunk.size();
    while (const char* lf = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)))) {
      m_pending.append(at, std::size_t(lf - at));
      if (!m_pending.empty() && m_pending.back() == '\r') m_pending.pop_back();
      lines.push_back(std::move(m_pending));
      m_pending.clear();
      at = lf + 1;
    }
    m_pending.append(at, std::size_t(end - at));
  }

 private:
  std::string m_pending;
};

// Every line of the stream cut, chunk by chunk; how many there were.
template <class Splitter>
std::size_t splitAll(const Stream& stream) {
  Splitter splitter;
  std::vector<std::string> lines;
  std::size_t count = 0;
  for (std::string_view chunk : stream.chunks) {
    lines.clear();
    splitter.feed(chunk, lines);
    count += lines.size();
  }
  return count;
}

template <class Splitter>
void BM_Lines(benchmark::State& state) {
  const Stream& stream = bigStream();
  for (auto _ : state) benchmark::DoNotOptimize(splitAll<Splitter>(stream));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.body.size()));
}
WENDRIFT_BENCHMARK_TEMPLATE(BM_Lines, SSELineSplitter)->UseRealTime()->Unit(benchmark::kMillisecond);
WENDRIFT_BENCHMARK_TEMPLATE(BM_Lines, MemchrSplitter)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each line of the parse stream, as the splitter gives them chunk by chunk.
template <class Each>
void eachLine(const Stream& stream, Each&& each) {
  SSELineSplitter splitter;
  std::vector<std::string> lines;
  for (std::string_view chunk : stream.chunks) {
    lines.clear();
    splitter.feed(chunk, lines);
    for (const std::string& line : lines) each(line);
  }
}

// What the client does with each line: the error-frame check, then the parser; finish at the end.
// The reply's text length, or -1 when a line was an error frame.
qsizetype readAnthropic(const Stream& stream) {
  AnthropicResponseParser parser;
  QList<AgentStreamEvent> events;
  bool failed = false;
  eachLine(stream, [&](const std::string& line) {
    if (streamError(line)) failed = true;
    events.clear();
    parser.consume(line, events);
  });
  const qsizetype text = parser.finish().text.size();
  return failed ? -1 : text;
}

// Its bare twin: the same lines, each data payload parsed once; how many were objects.
std::size_t parseEachLine(const Stream& stream) {
  std::size_t objects = 0;
  eachLine(stream, [&](const std::string& line) {
    if (const std::optional<std::string_view> payload = eventData(line))
      objects += json::parse(*payload, nullptr, false).is_object() ? 1 : 0;
  });
  return objects;
}

void BM_AnthropicStreamRead(benchmark::State& state) {
  const Stream& stream = parseStream();
  for (auto _ : state) {
    if (readAnthropic(stream) <= 0) state.SkipWithError("an error frame or no text in the recorded stream");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.body.size()));
}
WENDRIFT_BENCHMARK(BM_AnthropicStreamRead)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SplitterAndOneParsePerLine(benchmark::State& state) {
  const Stream& stream = parseStream();
  for (auto _ : state) benchmark::DoNotOptimize(parseEachLine(stream));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(stream.body.size()));
}
WENDRIFT_BENCHMARK(BM_SplitterAndOneParsePerLine)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two wire targets, each side timed in turn with its twin: the runs above go one after the
// other, and a change in the machine's load between them would move the ratio.
void printAlternatedWireTargets() {
  constexpr int kAlternatedRounds = 9;
  using Wendrift::Bench::spentOn;
  Wendrift::Bench::Ratios split, read;
  benchmark::DoNotOptimize(readAnthropic(parseStream()));  // builds both streams apart
  benchmark::DoNotOptimize(splitAll<MemchrSplitter>(bigStream()));
  for (int round = 0; round < kAlternatedRounds; ++round) {
    const auto ours = spentOn([] { benchmark::DoNotOptimize(splitAll<SSELineSplitter>(bigStream())); });
    const auto twin = spentOn([] { benchmark::DoNotOptimize(splitAll<MemchrSplitter>(bigStream())); });
    split.add(ours, twin);
    const auto reading = spentOn([] { benchmark::DoNotOptimize(readAnthropic(parseStream())); });
    const auto parsing = spentOn([] { benchmark::DoNotOptimize(parseEachLine(parseStream())); });
    read.add(reading, parsing);
  }
  Wendrift::Bench::printLoadAverage("at the alternated wire targets");
  split.print("64 MiB of small deltas in 1-16 KiB chunks, splitter beside a plain memchr splitter", 1.5);
  read.print("splitter, error frames and the Anthropic parser beside the splitter and one parse per line", 1.5);
}

constexpr int kRounds = 200;

// A reply that called a tool 200 times: the question, then per round the call and its result.
const QList<AgentMessage>& toolTranscript() {
  static const QList<AgentMessage> transcript = [] {
    QList<AgentMessage> entries{AgentMessage::user("Which customers ordered most last month, and what did they buy?")};
    const QString rows = QString("id | name | total\n").repeated(1) + QString("17 | Ada Lovelace | 1204.50\n").repeated(8);
    for (int round = 0; round < kRounds; ++round) {
      const QString id = QString("call_%1").arg(round);
      entries.append(AgentMessage::assistant(
          round % 4 == 0 ? QString("Looking at the next table.") : QString(),
          {{id, "run_query", QString(R"({"sql":"select * from orders where customer_id = %1 limit 20"})").arg(round)}},
          std::nullopt));
      entries.append(AgentMessage::toolResultsOf({{id, "run_query", rows}}));
    }
    return entries;
  }();
  return transcript;
}

const QList<ToolSpec>& benchTools() {
  static const QList<ToolSpec> tools{
      {"run_query", "Runs one read-only query.", R"({"type":"object","properties":{"sql":{"type":"string"}},"required":["sql"]})"},
      {"list_tables", "Lists tables.", R"({"type":"object","properties":{"schema":{"type":"string"}}})"}};
  return tools;
}

template <class Adapter>
void BM_ToolTranscriptBody(benchmark::State& state) {
  const Adapter adapter("bench-model");
  TranscriptEncodeCache cache;
  // The reply's last request: every earlier entry is in the cache, the last round is new.
  QList<AgentMessage> earlier = toolTranscript();
  earlier.resize(earlier.size() - 2);
  adapter.requestBody("You are a careful analyst.", earlier, benchTools(), std::nullopt, 8192, &cache);
  const TranscriptEncodeCache warm = cache;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cache = warm;
    state.ResumeTiming();
    bytes = std::size_t(
        adapter.requestBody("You are a careful analyst.", toolTranscript(), benchTools(), std::nullopt, 8192, &cache)
            .size());
  }
  state.counters["bytes"] = double(bytes);
}

template <class Adapter>
void BM_ToolTranscriptDump(benchmark::State& state) {
  const Adapter adapter("bench-model");
  const json body = json::parse(
      adapter.requestBody("You are a careful analyst.", toolTranscript(), benchTools(), std::nullopt, 8192, nullptr)
          .toStdString());
  for (auto _ : state) benchmark::DoNotOptimize(body.dump());
}

WENDRIFT_BENCHMARK_TEMPLATE(BM_ToolTranscriptBody, AnthropicAdapter)->UseRealTime()->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK_TEMPLATE(BM_ToolTranscriptDump, AnthropicAdapter)->UseRealTime()->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK_TEMPLATE(BM_ToolTranscriptBody, OpenAIResponsesAdapter)->UseRealTime()->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK_TEMPLATE(BM_ToolTranscriptDump, OpenAIResponsesAdapter)->UseRealTime()->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK_TEMPLATE(BM_ToolTranscriptBody, DeepSeekAdapter)->UseRealTime()->Unit(benchmark::kMicrosecond);
WENDRIFT_BENCHMARK_TEMPLATE(BM_ToolTranscriptDump, DeepSeekAdapter)->UseRealTime()->Unit(benchmark::kMicrosecond);

// How many entries a whole 200-round reply encodes through the cache: one request per round.
template <class Adapter>
std::int64_t encodesOfWholeReply() {
  const Adapter adapter("bench-model");
  TranscriptEncodeCache cache;
  const QList<AgentMessage>& all = toolTranscript();
  for (qsizetype size = 1; size <= all.size(); size += 2)
    adapter.requestBody("s", all.first(size), benchTools(), std::nullopt, std::nullopt, &cache);
  return cache.encodes;
}

void printRatio(const char* what, double ratio, double target) {
  std::printf("%s: %.2fx (target %.1fx): %s\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Wendrift::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto find = [&](const std::string& name) { return reporter.secondsOf(name); };
  try {
    printAlternatedWireTargets();
  } catch (const std::exception& error) {
    std::printf("the alternated wire targets failed: %s\n", error.what());
  }
  const struct {
    const char* family;
    const char* adapter;
    std::int64_t encodes;
  } families[] = {{"Anthropic", "AnthropicAdapter", encodesOfWholeReply<AnthropicAdapter>()},
                  {"Responses", "OpenAIResponsesAdapter", encodesOfWholeReply<OpenAIResponsesAdapter>()},
                  {"chat completions", "DeepSeekAdapter", encodesOfWholeReply<DeepSeekAdapter>()}};
  for (const auto& family : families) {
    const double body = find(std::string("BM_ToolTranscriptBody<") + family.adapter + ">/real_time");
    const double dump = find(std::string("BM_ToolTranscriptDump<") + family.adapter + ">/real_time");
    if (body <= 0 || dump <= 0) continue;
    const std::string what = std::string("200-round tool transcript, ") + family.family +
                             " body through the cache beside dump() of it alone";
    printRatio(what.c_str(), body / dump, 3.0);
    std::printf("  encodes over the whole reply (%d requests, %lld entries): %lld\n", kRounds + 1,
                static_cast<long long>(toolTranscript().size()), static_cast<long long>(family.encodes));
  }
  benchmark::Shutdown();
  return 0;
}
