// 10 MiB of chat-completions events over loopback TLS: the whole wire client (transport, idle
// time-out, splitter, error-frame check, parser, event stream) to the reply, beside a bare
// QNetworkReply read of the same body from the same server followed by the same split and parse.
#include "WireTransportBench.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>

#include <WendriftKit/Clock.h>
#include <WendriftKit/HTTPTransport.h>
#include <WendriftTest/FakeHTTPServer.h>

#include "WendriftAI/ChatCompletions.h"
#include "WendriftAI/ProviderAdapter.h"
#include "WendriftAI/SSELineSplitter.h"
#include "../BenchGuard.h"

namespace {

using namespace WendriftAI;
using WendriftTest::FakeHTTPServer;

constexpr qsizetype kBodyBytes = 10 * 1024 * 1024;
constexpr qsizetype kServerChunk = 64 * 1024;

const QByteArray& tenMiBOfEvents() {
  static const QByteArray body = [] {
    QByteArray events;
    events.reserve(kBodyBytes + 256);
    for (qsizetype i = 0; events.size() < kBodyBytes; ++i) {
      events += R"(data: {"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"tok)" +
                QByteArray::number(i % 100) + R"( "}}]})" + "\n\n";
    }
    events += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"total_tokens":9}})"
              "\n\ndata: [DONE]\n\n";
    return events;
  }();
  return body;
}

FakeHTTPServer::Response eventsResponse() {
  FakeHTTPServer::Response response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  const QByteArray& body = tenMiBOfEvents();
  for (qsizetype at = 0; at < body.size(); at += kServerChunk) response.chunks.append(body.mid(at, kServerChunk));
  return response;
}

template <class Done>
void pumpUntilDone(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

WendriftKit::Task<qsizetype> countReplyText(WendriftKit::AsyncStream<AgentStreamEvent> events) {
  qsizetype replyText = 0;
  while (std::optional<AgentStreamEvent> event = co_await events.next()) {
    if (event->kind == AgentStreamEvent::Kind::reply) replyText = event->reply.text.size();
  }
  co_return replyText;
}

void BM_WireClientOverTLS(benchmark::State& state) {
  FakeHTTPServer::trustTestAuthority();
  FakeHTTPServer server(FakeHTTPServer::Mode::tls);
  WendriftKit::HTTPTransport transport(WendriftKit::Clock::system());
  // No credential: the request needs no header source.
  const NativeWireClient client{server.url().toString(), QString(), std::make_shared<DeepSeekAdapter>("deepseek-chat")};
  for (auto _ : state) {
    server.enqueue(eventsResponse());
    auto [stream, producer] = WendriftKit::AsyncStream<AgentStreamEvent>::make();
    client.run(producer, transport, QString(), {AgentMessage::user("go")}, {}, std::nullopt, nullptr, std::nullopt);
    WendriftKit::Task<qsizetype> reply = countReplyText(std::move(stream));
    pumpUntilDone([&] { return reply.isDone(); });
    if (reply.result() == 0) state.SkipWithError("the reply had no text");
  }
  state.SetBytesProcessed(state.iterations() * tenMiBOfEvents().size());
}
WENDRIFT_BENCHMARK(BM_WireClientOverTLS)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareReplyReadOverTLS(benchmark::State& state) {
  FakeHTTPServer::trustTestAuthority();
  FakeHTTPServer server(FakeHTTPServer::Mode::tls);
  QNetworkAccessManager network;
  const DeepSeekAdapter adapter("deepseek-chat");
  for (auto _ : state) {
    server.enqueue(eventsResponse());
    QNetworkRequest request(server.url());
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply* reply = network.post(request, QByteArray("{}"));
    std::unique_ptr<ProviderResponseParsing> parser = adapter.makeParser();
    SSELineSplitter splitter;
    std::vector<std::string> lines;
    QList<AgentStreamEvent> events;
    auto parse = [&](std::string_view line) {
      events.clear();
      parser->consume(line, events);
      benchmark::DoNotOptimize(events);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
      const QByteArray chunk = reply->readAll();
      lines.clear();
      splitter.feed(std::string_view(chunk.constData(), std::size_t(chunk.size())), lines);
      for (const std::string& line : lines) parse(line);
    });
    pumpUntilDone([&] { return reply->isFinished(); });
    const QByteArray rest = reply->readAll();
    lines.clear();
    splitter.feed(std::string_view(rest.constData(), std::size_t(rest.size())), lines);
    for (const std::string& line : lines) parse(line);
    if (const std::optional<std::string_view> last = splitter.finish()) parse(*last);
    if (parser->finish().text.isEmpty()) state.SkipWithError("the reply had no text");
    delete reply;
  }
  state.SetBytesProcessed(state.iterations() * tenMiBOfEvents().size());
}
WENDRIFT_BENCHMARK(BM_BareReplyReadOverTLS)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

void printWireTransportRatio(const Wendrift::Bench::RatioReporter& reporter) {
  const double client = reporter.secondsOf("BM_WireClientOverTLS/real_time");
  const double bare = reporter.secondsOf("BM_BareReplyReadOverTLS/real_time");
  if (client <= 0 || bare <= 0) return;
  const double ratio = client / bare;
  std::printf(
      "10 MiB of events over loopback TLS to the reply: %.2fx a bare QNetworkReply read of that body plus the same "
      "parses (target 1.5x): %s\n",
      ratio, ratio <= 1.5 ? "met" : "MISSED");
}
