// A reply's events from the wire to the chat: a recorded response of N text deltas read by the
// event-line reader, parsed, streamed and consumed by the engine (with a view reading the live
// text's length), beside the same reading and parsing of the same bytes with each delta's text
// appended to a plain string. The reading and parsing are this program's own recorded player
// and cost both sides the same, so the ratio is what the engine adds to a plain append; a plain
// split and parse of its own is shown apart.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/FakeHTTPServer.h>

#include "../AlternatedRounds.h"
#include "../RatioReporter.h"
#include "WireTransportBench.h"
#include "WendriftAI/ChatEngine.h"
#include "WendriftAI/ProviderAdapter.h"
#include "WendriftAI/SSELineSplitter.h"
#include "../BenchGuard.h"

namespace {

using namespace WendriftAI;
using Wendrift::Bench::median;
using Wendrift::Bench::Ratios;
using Wendrift::Bench::Spent;
using Wendrift::Bench::spentOn;

QByteArray deltaLine(qsizetype i) { return "{\"text\":\"tok" + QByteArray::number(i % 10) + " \"}"; }

// The recorded response: N text events and the final reply.
const QByteArray& recorded(qsizetype n) {
  static std::map<qsizetype, QByteArray> bodies;
  QByteArray& body = bodies[n];
  if (body.isEmpty()) {
    for (qsizetype i = 0; i < n; ++i) body += "data: " + deltaLine(i) + "\n\n";
  }
  return body;
}

class BenchParser final : public ProviderResponseParsing {
 public:
  void consume(std::string_view line, QList<AgentStreamEvent>& events) override {
    const std::optional<std::string_view> data = eventData(line);
    if (!data) return;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(data->data(), qsizetype(data->size()))).object();
    QString piece = object.value(QLatin1String("text")).toString();
    m_text += piece;
    events.append(AgentStreamEvent::textEvent(std::move(piece)));
  }
  AgentReply finish() override { return AgentReply{m_text, {}, std::nullopt, std::nullopt, false}; }

 private:
  QString m_text;
};

class BenchAdapter final : public ProviderAdapter {
 public:
  QByteArray requestBody(const QString&, const QList<AgentMessage>&, const QList<ToolSpec>&,
                         const std::optional<ReasoningRequest>&, std::optional<std::int64_t>,
                         TranscriptEncodeCache*) const override {
    return "{}";
  }
  std::unique_ptr<ProviderResponseParsing> makeParser() const override { return std::make_unique<BenchParser>(); }
};

// Plays the recorded bytes through the line reader and the parser, in network-sized chunks,
// handing each event to `take`; both sides of the comparison read the reply through this.
template <class Take>
void playRecorded(qsizetype n, Take&& take) {
  const QByteArray& body = recorded(n);
  BenchParser parser;
  SSELineSplitter splitter;
  std::vector<std::string_view> lines;
  QList<AgentStreamEvent> events;
  constexpr qsizetype kChunk = 16 * 1024;
  for (qsizetype at = 0; at < body.size(); at += kChunk) {
    lines.clear();
    const qsizetype size = std::min(kChunk, body.size() - at);
    splitter.feed(std::string_view(body.constData() + at, std::size_t(size)), lines);
    for (const std::string_view line : lines) {
      events.clear();
      parser.consume(line, events);
      for (AgentStreamEvent& event : events) take(std::move(event));
    }
  }
  take(AgentStreamEvent::replyEvent(parser.finish()));
}

WendriftKit::Task<void> produceRecorded(qsizetype n, WendriftKit::AsyncStream<AgentStreamEvent>::Producer producer) {
  playRecorded(n, [&](AgentStreamEvent&& event) { producer.yield(std::move(event)); });
  co_return;
}

// The twin's consumer: the same events, each delta's text appended to one string.
QString appendRecorded(qsizetype n) {
  QString text;
  playRecorded(n, [&](AgentStreamEvent&& event) {
    if (event.kind == AgentStreamEvent::Kind::text) text += event.text;
  });
  return text;
}

class RecordedAI final : public AIServicing {
 public:
  qsizetype deltas = 0;
  WendriftKit::Task<AgentReply> reply(AIRequest) override { co_return AgentReply{}; }
  WendriftKit::AsyncStream<AgentStreamEvent> stream(AIRequest) override {
    const qsizetype n = deltas;
    return WendriftKit::AsyncStream<AgentStreamEvent>::produce(
        [n](WendriftKit::AsyncStream<AgentStreamEvent>::Producer producer) { return produceRecorded(n, producer); });
  }
};

class QuietHost final : public ChatEngineHost {
 public:
  QString url;
  QString secret = "s";
  std::optional<ModelRef> defaultModel() const override { return std::nullopt; }
  WendriftKit::Task<std::optional<ChatReplyConfig>> replyConfig(Chat) override {
    co_return ChatReplyConfig{ProviderKind::openai, url, secret, "bench", std::nullopt, std::nullopt};
  }
  QString modelUnavailableMessage() const override { return {}; }
  QList<ToolSpec> toolSpecs(const QString&) const override { return {}; }
  WendriftKit::Task<QString> runTool(ToolCall, QString, QString) override { co_return QString(); }
  bool isAwaitingUser(const QString&) const override { return false; }
  QString systemPrompt(bool, const std::optional<QString>&) const override { return {}; }
  void chatDidChange(const QString&) override {}
  void activeChatDidChange(const QString&) override {}
  void messageDidChange(const QString&, const QString&) override {}
  void chatDeleted(const QString&) override {}
  void messageDeleted(const QString&) override {}
  void messagesCleared(const QString&) override {}
  void notifyAssistantReplied(const QString&, const QString&, const QString&, const QString&) override {}
  void notifyAssistantFailed(const QString&, const QString&, const QString&, const QString&) override {}
};

// One reply of N deltas through the engine; the chat's title is already set, so no title request.
void runReply(ChatEngine& engine, const std::function<void(const std::function<bool()>&)>& wait) {
  const Chat chat = engine.newChat(QStringLiteral("t"));
  engine.didLoadMessages({}, chat.id);
  engine.setTitle(QStringLiteral("bench"), chat.id);
  qsizetype seen = 0;
  QObject view;
  engine.liveReplyByChat.subscribe(&view, chat.id, [&] {
    if (const LiveReply* live = engine.liveReplyByChat.find(chat.id)) seen += live->text.size() > 0 ? 1 : 0;
  });
  engine.send(QStringLiteral("go"), QStringLiteral("t"));
  wait([&] { return !engine.isStreaming(chat.id) && !engine.preparingChats->contains(chat.id); });
  benchmark::DoNotOptimize(seen);
  engine.deleteChat(chat.id);
}

// An engine over the recorded replies.
struct RecordedEngine {
  std::shared_ptr<RecordedAI> ai = std::make_shared<RecordedAI>();
  WendriftKit::ManualClock clock;
  QuietHost host;
  ChatEngine engine{ai, clock};
  RecordedEngine() { engine.setHost(&host); }
  void reply(qsizetype n) {
    ai->deltas = n;
    WendriftKit::MainExecutor& main = WendriftKit::MainExecutor::shared();
    runReply(engine, [&](const std::function<bool()>& done) { main.runUntil(done, std::chrono::hours(1)); });
  }
};

void BM_ReplyThroughEngine(benchmark::State& state) {
  const qsizetype n = state.range(0);
  recorded(n);
  RecordedEngine rig;
  for (auto _ : state) rig.reply(n);
  state.SetItemsProcessed(state.iterations() * n);
}
WENDRIFT_BENCHMARK(BM_ReplyThroughEngine)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RecordedPlayerAppend(benchmark::State& state) {
  const qsizetype n = state.range(0);
  recorded(n);
  for (auto _ : state) benchmark::DoNotOptimize(appendRecorded(n));
  state.SetItemsProcessed(state.iterations() * n);
}
WENDRIFT_BENCHMARK(BM_RecordedPlayerAppend)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The plain split, parse and append of the same bytes, the player's own floor.
QString plainSplitParseAppend(const QByteArray& body) {
  QString text;
  for (const QByteArray& line : body.split('\n')) {
    if (!line.startsWith("data: ")) continue;
    text += QJsonDocument::fromJson(line.mid(6)).object().value(QLatin1String("text")).toString();
  }
  return text;
}

void BM_PlainSplitParseAppend(benchmark::State& state) {
  const qsizetype n = state.range(0);
  const QByteArray& body = recorded(n);
  for (auto _ : state) benchmark::DoNotOptimize(plainSplitParseAppend(body));
  state.SetItemsProcessed(state.iterations() * n);
}
WENDRIFT_BENCHMARK(BM_PlainSplitParseAppend)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

template <class Done>
void pump(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

WendriftTest::FakeHTTPServer::Response recordedResponse(qsizetype n) {
  WendriftTest::FakeHTTPServer::Response response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  const QByteArray& body = recorded(n);
  for (qsizetype at = 0; at < body.size(); at += 16 * 1024) response.chunks.append(body.mid(at, 16 * 1024));
  return response;
}

void BM_ReplyOverHTTP(benchmark::State& state) {
  const qsizetype n = state.range(0);
  // The client speaks only HTTPS; without a credential no header source is needed.
  WendriftTest::FakeHTTPServer::trustTestAuthority();
  WendriftTest::FakeHTTPServer server(WendriftTest::FakeHTTPServer::Mode::tls);
  WendriftKit::ManualClock clock;
  auto ai = std::make_shared<LiveAIService>(clock, [](const QString&) { return std::make_shared<BenchAdapter>(); });
  QuietHost host;
  host.url = server.url().toString();
  host.secret.clear();
  ChatEngine engine(ai, clock);
  engine.setHost(&host);
  for (auto _ : state) {
    server.enqueue(recordedResponse(n));
    runReply(engine, [](const std::function<bool()>& done) { pump(done); });
  }
  state.SetItemsProcessed(state.iterations() * n);
}
WENDRIFT_BENCHMARK(BM_ReplyOverHTTP)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareSocketRead(benchmark::State& state) {
  const qsizetype n = state.range(0);
  WendriftTest::FakeHTTPServer server;
  for (auto _ : state) {
    server.enqueue(recordedResponse(n));
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.url().port());
    socket.write("POST /v1/chat HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
    pump([&] { return closed; });
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
WENDRIFT_BENCHMARK(BM_BareSocketRead)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The engine's targets, each side timed in turn with its twin in the same rounds, so that a
// busy machine slows both alike.
void printEngineTargets() {
  constexpr int kRounds = 9;
  RecordedEngine rig;
  rig.reply(1000);  // warms the engine's first reply apart
  Ratios overAppend, playerOverPlain, perEvent;
  for (int round = 0; round < kRounds; ++round) {
    const Spent ours = spentOn([&] { rig.reply(10000); });
    const Spent twin = spentOn([&] { benchmark::DoNotOptimize(appendRecorded(10000)); });
    const Spent plain = spentOn([&] { benchmark::DoNotOptimize(plainSplitParseAppend(recorded(10000))); });
    overAppend.add(ours, twin);
    playerOverPlain.add(twin, plain);
    const Spent small = spentOn([&] { rig.reply(1000); });
    const Spent large = spentOn([&] { rig.reply(100000); });
    perEvent.add(large, small, 1000.0 / 100000.0);
  }
  Wendrift::Bench::printLoadAverage("at the engine's targets");
  overAppend.print("reply of 10,000 deltas through the engine / the same recorded player appending to a string", 2.0);
  std::printf("  (the recorded player appending is %.2fx by wall time, %.2fx by CPU time a plain split, JSON parse "
              "and append of the same bytes)\n",
              median(playerOverPlain.wall), median(playerOverPlain.cpu));
  perEvent.print("per-event time at 100,000 deltas / that at 1,000", 1.2);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Wendrift::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto find = [&](const std::string& name) { return reporter.secondsOf(name); };
  try {
    printEngineTargets();
  } catch (const std::exception& error) {
    std::printf("the engine's targets failed: %s\n", error.what());
  }
  const double http = find("BM_ReplyOverHTTP/10000/real_time");
  const double bare = find("BM_BareSocketRead/10000/real_time");
  if (http > 0 && bare > 0) {
    // Both runs report in milliseconds.
    std::printf("reply of 10,000 deltas over local HTTP: %.1f ms beside a bare socket read of %.1f ms (%.2fx)\n",
                http, bare, http / bare);
  }
  printWireTransportRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
