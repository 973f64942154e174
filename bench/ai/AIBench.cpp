// A reply's events from the wire to the chat: a recorded response of N text deltas read by the
// event-line reader, parsed, streamed and consumed by the engine (with a view reading the live
// text's length), beside a plain split, JSON parse and append of the same bytes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpSocket>

#include <cstdio>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/FakeHTTPServer.h>

#include "../RatioReporter.h"
#include "WireTransportBench.h"
#include "WendriftAI/ChatEngine.h"
#include "WendriftAI/ProviderAdapter.h"
#include "WendriftAI/SSELineSplitter.h"
#include "../BenchGuard.h"

namespace {

using namespace WendriftAI;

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

// Plays the recorded bytes through the line reader and the parser, in network-sized chunks.
WendriftKit::Task<void> playRecorded(qsizetype n, WendriftKit::AsyncStream<AgentStreamEvent>::Producer producer) {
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
      for (AgentStreamEvent& event : events) producer.yield(std::move(event));
    }
  }
  producer.yield(AgentStreamEvent::replyEvent(parser.finish()));
  co_return;
}

class RecordedAI final : public AIServicing {
 public:
  qsizetype deltas = 0;
  WendriftKit::Task<AgentReply> reply(AIRequest) override { co_return AgentReply{}; }
  WendriftKit::AsyncStream<AgentStreamEvent> stream(AIRequest) override {
    const qsizetype n = deltas;
    return WendriftKit::AsyncStream<AgentStreamEvent>::produce(
        [n](WendriftKit::AsyncStream<AgentStreamEvent>::Producer producer) { return playRecorded(n, producer); });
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

void BM_ReplyThroughEngine(benchmark::State& state) {
  const qsizetype n = state.range(0);
  recorded(n);
  auto ai = std::make_shared<RecordedAI>();
  ai->deltas = n;
  WendriftKit::ManualClock clock;
  QuietHost host;
  ChatEngine engine(ai, clock);
  engine.setHost(&host);
  WendriftKit::MainExecutor& main = WendriftKit::MainExecutor::shared();
  for (auto _ : state) {
    runReply(engine, [&](const std::function<bool()>& done) { main.runUntil(done, std::chrono::hours(1)); });
  }
  state.SetItemsProcessed(state.iterations() * n);
}
WENDRIFT_BENCHMARK(BM_ReplyThroughEngine)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainSplitParseAppend(benchmark::State& state) {
  const qsizetype n = state.range(0);
  const QByteArray& body = recorded(n);
  for (auto _ : state) {
    QString text;
    for (const QByteArray& line : body.split('\n')) {
      if (!line.startsWith("data: ")) continue;
      text += QJsonDocument::fromJson(line.mid(6)).object().value(QLatin1String("text")).toString();
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
WENDRIFT_BENCHMARK(BM_PlainSplitParseAppend)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Wendrift::Bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto find = [&](const std::string& name) { return reporter.secondsOf(name); };
  const double engine10k = find("BM_ReplyThroughEngine/10000/real_time");
  const double plain10k = find("BM_PlainSplitParseAppend/10000/real_time");
  if (engine10k > 0 && plain10k > 0) {
    const double ratio = engine10k / plain10k;
    std::printf("reply of 10,000 deltas through the engine: %.2fx a plain split, parse and append (target 2x): %s\n",
                ratio, ratio <= 2.0 ? "met" : "MISSED");
  }
  const double engine1k = find("BM_ReplyThroughEngine/1000/real_time");
  const double engine100k = find("BM_ReplyThroughEngine/100000/real_time");
  if (engine1k > 0 && engine100k > 0) {
    const double perEvent1k = engine1k / 1000;
    const double perEvent100k = engine100k / 100000;
    const double ratio = perEvent100k / perEvent1k;
    std::printf("per-event time at 100,000 deltas: %.2fx that at 1,000 (target 1.2x): %s\n", ratio,
                ratio <= 1.2 ? "met" : "MISSED");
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
