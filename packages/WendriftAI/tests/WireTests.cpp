// The engine over the production service and wire client, against a local HTTP server, with a
// scripted wire format: each server-sent event is a JSON object ({"text"} or {"reply"}); error frames
// ({"error"}) are the client's.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <WendriftKit/HTTPTransport.h>
#include <QSet>
#include <QMap>

#include <WendriftKit/LoggingParts.h>
#include <WendriftTest/EventPump.h>
#include <WendriftTest/FakeHTTPServer.h>
#include <WendriftTest/TestEnvironment.h>

#include "EngineFixture.h"
#include "WendriftAI/AITexts.h"
#include "WendriftAI/AITransportConfig.h"
#include "WendriftAI/ErrorText.h"
#include "WendriftAI/LatencyRecorder.h"
#include "WendriftAI/ProviderAdapter.h"
#include "WendriftAI/SSELineSplitter.h"

namespace WendriftAI::EngineTest {
namespace {

using WendriftTest::FakeHTTPServer;

class ScriptedParser final : public ProviderResponseParsing {
 public:
  void consume(std::string_view line, QList<AgentStreamEvent>& events) override {
    const std::optional<std::string_view> data = eventData(line);
    if (!data) return;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(data->data(), qsizetype(data->size()))).object();
    if (object.contains("text")) {
      m_text += object.value("text").toString();
      events.append(AgentStreamEvent::textEvent(object.value("text").toString()));
    } else if (object.contains("reply")) {
      const QJsonObject reply = object.value("reply").toObject();
      m_reply = AgentReply{reply.value("text").toString(), {}, std::nullopt, std::nullopt, false};
      if (reply.contains("usage")) m_reply->usage = reply.value("usage").toInteger();
    } else if (object.contains("error")) {
      ADD_FAILURE() << "an error frame reached the parser";
    }
  }
  AgentReply finish() override { return m_reply ? *m_reply : AgentReply{m_text, {}, std::nullopt, std::nullopt, false}; }

 private:
  QString m_text;
  std::optional<AgentReply> m_reply;
};

// Encodes one row per transcript entry through the cache, as the real formats will.
class ScriptedAdapter final : public ProviderAdapter {
 public:
  QByteArray requestBody(const QString& system, const QList<AgentMessage>& transcript, const QList<ToolSpec>& tools,
                         const std::optional<ReasoningRequest>&, std::optional<std::int64_t> maxOutput,
                         TranscriptEncodeCache* cache) const override {
    TranscriptEncodeCache scratch;
    TranscriptEncodeCache& rows = cache ? *cache : scratch;
    if (transcript.size() < rows.consumed) {
      rows.rows.clear();
      rows.consumed = 0;
    }
    for (qsizetype i = qsizetype(rows.consumed); i < transcript.size(); ++i) {
      ++rows.encodes;
      rows.rows.push_back({{"kind", int(transcript[i].kind)}, {"text", transcript[i].text.toStdString()}});
      ++rows.consumed;
    }
    nlohmann::json body{{"system", system.toStdString()}, {"messages", rows.rows}, {"tools", tools.size()}};
    if (maxOutput) body["max"] = *maxOutput;
    return QByteArray::fromStdString(body.dump());
  }
  std::unique_ptr<ProviderResponseParsing> makeParser() const override { return std::make_unique<ScriptedParser>(); }
};

using WendriftTest::pumpUntil;

// Runs on the real main executor (the replies need Qt's event loop) with a manual clock.
class Wire : public ::testing::Test {
 protected:
  Wire() {
    // The harness's origin stands for the backend's: only it gets the identification headers and
    // the bearer.
    AITransportConfig::setHeaderSource([origin = server.url()](const QUrl& url) -> std::optional<QHash<QString, QString>> {
      if (url.host() != origin.host() || url.port() != origin.port()) return std::nullopt;
      return QHash<QString, QString>{{"X-Quorvane-App", "wendrift"}, {"X-Quorvane-App-Key", "app-key"}};
    });
    service = std::make_shared<LiveAIService>(transportClock, [](const QString& model) -> std::shared_ptr<ProviderAdapter> {
      if (model.startsWith("scripted")) return std::make_shared<ScriptedAdapter>();
      return nullptr;
    });
    engine = std::make_unique<ChatEngine>(service, clock, [](std::uint64_t) { return std::uint64_t(0); });
    engine->setHost(&host);
    host.config = ChatReplyConfig{ProviderKind::openai, server.url().toString(), "secret-1", "scripted-1", std::nullopt, 64};
    chat = engine->newChat("t").id;
    engine->didLoadMessages({}, chat);
  }
  ~Wire() override {
    AITransportConfig::setHeaderSource(nullptr);
    engine->stopAll();
    pumpUntil([&] { return engine->chatTasks.isEmpty() || engine->awaitAll().isDone(); });
    engine.reset();
    QCoreApplication::processEvents();
  }
  bool settled() { return !engine->isStreaming(chat) && !engine->preparingChats->contains(chat); }
  void advanceToNextTimer() {
    ASSERT_TRUE(pumpUntil([&] { return clock.nextDeadline().has_value(); }));
    clock.advance(*clock.nextDeadline() - clock.now());
  }
  QStringList texts() const {
    QStringList all;
    for (const ChatMessage& message : engine->messages(chat)) all.append(message.text);
    return all;
  }

  // The failure's kind and user text, or "finished", of one request straight through the client.
  QString outcome(const QString& url, const QString& secret = "s") {
    auto [stream, producer] = WendriftKit::AsyncStream<AgentStreamEvent>::make();
    NativeWireClient client{url, secret, std::make_shared<ScriptedAdapter>()};
    client.run(producer, transport, "sys", {AgentMessage::user("q")}, {}, std::nullopt, nullptr, std::nullopt);
    auto read = [](WendriftKit::AsyncStream<AgentStreamEvent> events) -> WendriftKit::Task<QString> {
      try {
        while (co_await events.next()) {
        }
        co_return QStringLiteral("finished");
      } catch (const AIError& error) {
        co_return QString::number(int(error.kind())) + u' ' + userMessage(error);
      }
    };
    WendriftKit::Task<QString> task = read(std::move(stream));
    EXPECT_TRUE(pumpUntil([&] { return task.isDone(); }));
    return task.result();
  }

  // How one request straight through the client ended: its text deltas, then "finished",
  // "cancelled" or the AIError's kind and fields.
  struct Ended {
    QStringList texts;
    QString end;
  };
  static QString describe(const AIError& error) {
    static const char* const kinds[] = {"http", "status", "transport", "badURL", "noModels", "truncated",
                                        "contentFiltered", "refused"};
    QString text = QString::fromUtf8(kinds[int(error.kind())]);
    if (error.kind() == AIError::Kind::status) text += u' ' + QString::number(error.code()) + u' ' + error.type().value_or("-");
    if (error.kind() == AIError::Kind::http || error.kind() == AIError::Kind::status ||
        error.kind() == AIError::Kind::transport)
      text += QStringLiteral(" «") + error.message() + QStringLiteral("»");
    if (error.retryAfter()) text += u' ' + QString::number(*error.retryAfter());
    return text;
  }
  static WendriftKit::Task<Ended> readToEnd(WendriftKit::AsyncStream<AgentStreamEvent> events) {
    Ended ended;
    try {
      while (std::optional<AgentStreamEvent> event = co_await events.next())
        if (event->kind == AgentStreamEvent::Kind::text) ended.texts.append(event->text);
      ended.end = QStringLiteral("finished");
    } catch (const AIError& error) {
      ended.end = describe(error);
    } catch (const WendriftKit::CancellationError&) {
      ended.end = QStringLiteral("cancelled");
    }
    co_return ended;
  }
  WendriftKit::Task<Ended> start(const QString& url, const QString& secret = "s", const QString& turnID = {}) {
    auto [stream, producer] = WendriftKit::AsyncStream<AgentStreamEvent>::make();
    NativeWireClient client{url, secret, std::make_shared<ScriptedAdapter>()};
    client.run(producer, transport, "sys", {AgentMessage::user("q")}, {}, std::nullopt, nullptr, std::nullopt, turnID);
    return readToEnd(std::move(stream));
  }
  Ended finish(WendriftKit::Task<Ended> task) {
    EXPECT_TRUE(pumpUntil([&] { return task.isDone(); }));
    return task.isDone() ? task.result() : Ended{{}, QStringLiteral("still running")};
  }
  // Lets the event loop run a while with nothing expected to happen.
  static void idle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  FakeHTTPServer server{FakeHTTPServer::Mode::tls};
  WendriftKit::ManualClock clock;
  // The requests' idle time-outs run on a clock of their own, so that moving the engine's clock
  // to its next retry never also expires a request in flight.
  WendriftKit::ManualClock transportClock;
  WendriftKit::HTTPTransport transport{transportClock};
  FakeHost host;
  std::shared_ptr<LiveAIService> service;
  std::unique_ptr<ChatEngine> engine;
  QString chat;
};

TEST_F(Wire, StreamedEventsBecomeTheStoredReplyAndTheBearerGoesWithTheRequest) {
  server.enqueue(FakeHTTPServer::events({R"({"text":"Hel"})", R"({"text":"lo"})", R"({"reply":{"text":"Hello!","usage":9}})"}));
  server.enqueue(FakeHTTPServer::events({R"({"reply":{"text":"Greeting"}})"}));
  ASSERT_TRUE(engine->send("hi", "t"));
  ASSERT_TRUE(pumpUntil([&] { return settled() && !engine->titlingChats->contains(chat); }));
  EXPECT_EQ(texts(), (QStringList{"hi", "Hello!"}));
  ASSERT_EQ(server.requests().size(), 2);
  const auto& first = server.requests()[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/v1/chat");
  EXPECT_EQ(first.header("Authorization"), "Bearer secret-1");
  EXPECT_EQ(QJsonDocument::fromJson(first.body).object().value("max").toInt(), 64);
  EXPECT_EQ(engine->activeChat("t")->title, "Greeting");
  EXPECT_EQ(engine->activeChat("t")->contextTokens, 9);
}

// Under a decimal-comma locale, which must not change how "1.5" reads.
class GermanLocale {
 public:
  GermanLocale() : m_saved(std::setlocale(LC_ALL, nullptr)), m_set(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {}
  ~GermanLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
  bool isSet() const { return m_set; }

 private:
  std::string m_saved;
  bool m_set;
};

TEST_F(Wire, RetryAfterHeadersSetTheWaitAndTheStatusGoesAtTheFirstEvent) {
  const GermanLocale german;
  if (!german.isSet()) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh generates it)";
  server.enqueue(FakeHTTPServer::status(429, "{}", {{"Retry-After", "30"}}));
  server.enqueue(FakeHTTPServer::status(429, "{}", {{"Retry-After", "1.5"}}));
  server.enqueue(FakeHTTPServer::events({R"({"text":"ok"})"}));
  engine->send("hi", "t");
  ASSERT_TRUE(pumpUntil([&] { return engine->retryStatus(chat).has_value(); }));
  const QDateTime first = *engine->retryStatus(chat)->retryAt;
  advanceToNextTimer();
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 2 && engine->retryStatus(chat)->attempt == 3; }));
  // Jitter 0: each wait is exactly the header's; the second is 1.5 s after the first ran out.
  EXPECT_EQ(first.msecsTo(*engine->retryStatus(chat)->retryAt), 1500);
  advanceToNextTimer();
  ASSERT_TRUE(pumpUntil([&] { return settled(); }));
  EXPECT_FALSE(engine->retryStatus(chat));
  EXPECT_EQ(texts(), (QStringList{"hi", "ok"}));
}

TEST_F(Wire, StatusAndTransportFailuresReachTheChat) {
  struct Case {
    const char* name;
    std::function<void()> script;
    int requests;
    QString left;
  };
  const std::vector<Case> cases = {
      {"503 asking 400 s", [&] { server.enqueue(FakeHTTPServer::status(503, "", {{"Retry-After", "400"}})); }, 1,
       AIError::unknownFailureMessage()},
      {"http error asking 400 s",
       [&] {
         server.enqueue(FakeHTTPServer::events({R"({"error":{"message":"later","retry_after_seconds":400}})"}));
         server.enqueue(FakeHTTPServer::events({R"({"text":"after"})"}));
       },
       2, "after"},
  };
  engine->setTitle("Titled", chat);  // no title request among the counted ones
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype before = server.requests().size();
    c.script();
    engine->send(QString("go %1").arg(c.name), "t");
    while (pumpUntil([&] { return settled() || clock.nextDeadline().has_value(); }) && !settled()) {
      if (clock.nextDeadline()) {
        EXPECT_EQ(*clock.nextDeadline() - clock.now(), std::chrono::seconds(300));
        advanceToNextTimer();
      }
    }
    EXPECT_EQ(server.requests().size() - before, c.requests);
    EXPECT_EQ(texts().last(), c.left);
  }
}

TEST_F(Wire, ErrorsOfTheWireClientAreAIErrors) {
  server.enqueue(FakeHTTPServer::status(404, R"({"error":{"message":"no such model","type":"not_found"}})"));
  EXPECT_EQ(outcome(server.url().toString()),
            "1 The model or endpoint wasn’t found — check the model name and base URL. (No such model)");
  // A redirect is an answer: the credential never follows it.
  server.enqueue(FakeHTTPServer::status(302, "", {{"Location", server.url("/elsewhere").toString().toUtf8()}}));
  EXPECT_EQ(outcome(server.url().toString()), "1 Request failed (HTTP 302).");
  EXPECT_EQ(server.requests().size(), 2);
  EXPECT_EQ(outcome("ftp://127.0.0.1/x"), "3 That base URL isn’t valid.");
  FakeHTTPServer::Response dropped = FakeHTTPServer::events({R"({"text":"a"})"});
  dropped.drop = true;
  server.enqueue(dropped);
  EXPECT_TRUE(outcome(server.url().toString()).startsWith("2 The connection dropped mid-response. "));
  const QString closed = server.url().toString();
  server.close();
  EXPECT_TRUE(outcome(closed).startsWith("2 Couldn’t reach the endpoint. "));
}

TEST_F(Wire, AnErrorBodyIsReadToItsCapAndTheConnectionClosed) {
  FakeHTTPServer::Response endless = FakeHTTPServer::status(429, "", {{"Retry-After", "7"}});
  endless.chunks = {QByteArray(40000, 'x'), QByteArray(40000, 'x'), "never sent"};
  endless.holdBefore = 2;
  server.enqueue(endless);
  EXPECT_EQ(outcome(server.url().toString()), "1 Rate limited by the provider — wait a few seconds and try again.");
  EXPECT_TRUE(pumpUntil([&] { return server.abandonedConnections() == 1; }));
  server.release();
}

TEST_F(Wire, ADroppedStreamsPartialIsReplacedByTheRepeat) {
  FakeHTTPServer::Response dropped =
      FakeHTTPServer::events({R"({"text":"a"})", R"({"text":"b"})", R"({"text":"c"})"});
  dropped.drop = true;
  server.enqueue(dropped);
  server.enqueue(FakeHTTPServer::events({R"({"text":"whole"})"}));
  engine->send("hi", "t");
  advanceToNextTimer();
  ASSERT_TRUE(pumpUntil([&] { return settled(); }));
  EXPECT_EQ(texts(), (QStringList{"hi", "whole"}));
  EXPECT_EQ(host.count("deleteMessage:"), 1);
}

TEST_F(Wire, RenewedBearersReachTheServer) {
  host.renewedSecrets = {"secret-2", "secret-3"};
  for (int i = 0; i < 3; ++i) server.enqueue(FakeHTTPServer::status(401, ""));
  engine->send("hi", "t");
  advanceToNextTimer();
  advanceToNextTimer();
  ASSERT_TRUE(pumpUntil([&] { return settled(); }));
  ASSERT_EQ(server.requests().size(), 3);
  EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer secret-2");
  EXPECT_EQ(server.requests()[2].header("Authorization"), "Bearer secret-3");
  EXPECT_EQ(texts().last(), AIError::unknownFailureMessage());
}

TEST_F(Wire, StoppingMidStreamClosesTheConnection) {
  FakeHTTPServer::Response held = FakeHTTPServer::events({R"({"text":"part"})", R"({"text":"never"})"});
  held.holdBefore = 1;
  server.enqueue(held);
  engine->send("hi", "t");
  ASSERT_TRUE(pumpUntil([&] { return engine->liveReplyByChat.contains(chat); }));
  WendriftKit::Task<void> stopping = engine->stop(chat);
  ASSERT_TRUE(pumpUntil([&] { return stopping.isDone() && server.abandonedConnections() == 1; }));
  EXPECT_EQ(texts(), (QStringList{"hi", "part"}));
  EXPECT_TRUE(engine->messages(chat).last().stopped);
  server.release();
}

TEST_F(Wire, AModelWithoutAWireFormatFailsAtOnceWithoutARequest) {
  host.config->model = "o2-mini";
  engine->emptyReplyRetryMaxAttempts = 1;
  engine->send("hi", "t");
  ASSERT_TRUE(pumpUntil([&] { return settled(); }));
  EXPECT_EQ(server.requests().size(), 0);
  EXPECT_EQ(texts().last(), AIError::unknownFailureMessage());
  WendriftKit::AsyncStream<AgentStreamEvent> events = service->stream(AIRequest{ProviderKind::openai, "", "", "GPT-4o"});
  auto read = [](WendriftKit::AsyncStream<AgentStreamEvent> stream) -> WendriftKit::Task<QString> {
    try {
      while (co_await stream.next()) {
      }
    } catch (const AIError& error) {
      co_return userMessage(error);
    }
    co_return QString();
  };
  WendriftKit::Task<QString> text = read(std::move(events));
  ASSERT_TRUE(pumpUntil([&] { return text.isDone(); }));
  EXPECT_EQ(text.result(), "This build has no adapter for the model “GPT-4o”.");
}

TEST_F(Wire, ACancelledWholeReplyThrowsRatherThanReturningAPart) {
  FakeHTTPServer::Response held = FakeHTTPServer::events({R"({"reply":{"text":"part"}})", R"({"text":"x"})"});
  held.holdBefore = 1;
  server.enqueue(held);
  AIRequest request{ProviderKind::openai, server.url().toString(), "s", "scripted-1"};
  WendriftKit::Task<AgentReply> whole = service->reply(request);
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
  whole.cancel();
  ASSERT_TRUE(pumpUntil([&] { return whole.isDone(); }));
  EXPECT_THROW(whole.result(), WendriftKit::CancellationError);
  server.release();
}

TEST(WireEndpoint, OnlyAnHTTPSAddressWithAHostAndNoUserInfoIsAnEndpoint) {
  const struct {
    const char* base;
    const char* endpoint;  // nullptr: refused
  } cases[] = {
      {"https://api.example.test/v2/chat", "https://api.example.test/v2/chat"},
      {" \thttps://api.example.test/v2/chat/ \t", "https://api.example.test/v2/chat"},
      {"HTTPS://API.example.test:8443/v2/chat", "https://api.example.test:8443/v2/chat"},
      {"http://api.example.test/v2/chat", nullptr},
      {"file:///etc/passwd", nullptr},
      {"qrc:/wendrift/chat", nullptr},
      {"data:,hello", nullptr},
      {"ftp://api.example.test/x", nullptr},
      {"https://user:pass@api.example.test/v2/chat", nullptr},
      {"https://token@api.example.test/v2/chat", nullptr},
      {"https:///v2/chat", nullptr},
      {"https://", nullptr},
      {"//api.example.test/v2/chat", nullptr},
      {"api.example.test/v2/chat", nullptr},
      {"https://api.example.test/a b", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::optional<QUrl> endpoint = NativeWireClient::endpointURL(QString::fromUtf8(c.base));
    if (c.endpoint) {
      ASSERT_TRUE(endpoint);
      EXPECT_EQ(endpoint->toString(), QString::fromUtf8(c.endpoint));
    } else {
      EXPECT_FALSE(endpoint) << endpoint->toString().toStdString();
    }
  }
}

TEST_F(Wire, RefusedAddressesAndSecretsForOtherHostsSendNothing) {
  FakeHTTPServer plain;
  const QString badURL = "3 That base URL isn’t valid.";
  EXPECT_EQ(outcome(plain.url().toString(), ""), badURL);
  EXPECT_EQ(outcome(plain.url().toString()), badURL);
  EXPECT_EQ(outcome("file:///etc/passwd"), badURL);
  EXPECT_EQ(outcome("data:,x"), badURL);
  EXPECT_EQ(plain.requests().size(), 0);
  // The same server under another name is another host: the secret is not sent there.
  QUrl otherHost = server.url();
  otherHost.setHost("localhost");
  EXPECT_EQ(outcome(otherHost.toString(), "secret-1"), badURL);
  EXPECT_EQ(server.requests().size(), 0);
}

TEST_F(Wire, TheBackendGetsItsHeadersAndOtherHostsNone) {
  // Qt's own request headers; the rest are ours.
  const QSet<QByteArray> transport = {"host", "content-length", "connection", "accept-encoding", "accept-language",
                                      "user-agent"};
  auto ours = [&](const FakeHTTPServer::Request& request) {
    QMap<QByteArray, QByteArray> headers;
    for (const auto& [name, value] : request.headers)
      if (!transport.contains(name.toLower())) headers.insert(name.toLower(), value);
    return headers;
  };
  server.enqueue(FakeHTTPServer::events({R"({"text":"a"})"}));
  server.enqueue(FakeHTTPServer::events({R"({"text":"b"})"}));
  EXPECT_EQ(outcome(server.url().toString(), "token-1"), "finished");
  QUrl otherHost = server.url();
  otherHost.setHost("localhost");
  EXPECT_EQ(outcome(otherHost.toString(), ""), "finished");
  ASSERT_EQ(server.requests().size(), 2);
  const QMap<QByteArray, QByteArray> backend{{"authorization", "Bearer token-1"},
                                             {"content-type", "application/json"},
                                             {"x-quorvane-app", "wendrift"},
                                             {"x-quorvane-app-key", "app-key"},
                                             {"x-quorvane-wire", "native"}};
  EXPECT_EQ(ours(server.requests()[0]), backend);
  const QMap<QByteArray, QByteArray> elsewhere{{"content-type", "application/json"}, {"x-quorvane-wire", "native"}};
  EXPECT_EQ(ours(server.requests()[1]), elsewhere);
}

TEST_F(Wire, TheOtherFamiliesStreamsInSmallChunksBecomeTheirReplies) {
  const struct {
    const char* model;
    const char* fixture;
    QStringList texts;
    QList<ToolCall> calls;
    std::int64_t usage;
  } cases[] = {
      {"claude-sonnet", "anthropic-tools.sse", {"Let me look.", " Checking the tables too."},
       {{"toolu_01", "run_query", R"({"sql": "select 1"})"}, {"toolu_02", "list_tables", "{}"}}, 590},
      {"gpt-5", "responses-tools.sse", {"Looking."},
       {{"call_1", "run_query", R"({"sql":"select 1"})"}, {"call_2", "list_tables", "{}"}}, 120},
  };
  auto read = [](WendriftKit::AsyncStream<AgentStreamEvent> events) -> WendriftKit::Task<QList<AgentStreamEvent>> {
    QList<AgentStreamEvent> all;
    while (std::optional<AgentStreamEvent> event = co_await events.next()) all.append(std::move(*event));
    co_return all;
  };
  LiveAIService live(transportClock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    QFile fixture(QString(WENDRIFT_SOURCE_DIR "/tests/fixtures/wire/") + c.fixture);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray bytes = fixture.readAll();
    FakeHTTPServer::Response response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    for (qsizetype at = 0; at < bytes.size(); at += 7) response.chunks.append(bytes.mid(at, 7));
    server.enqueue(response);
    AIRequest request{ProviderKind::openai, server.url().toString(), "token", c.model};
    request.transcript = {AgentMessage::user("tables?")};
    WendriftKit::Task<QList<AgentStreamEvent>> events = read(live.stream(request));
    ASSERT_TRUE(pumpUntil([&] { return events.isDone(); }));
    QList<AgentStreamEvent> got = events.result();
    ASSERT_EQ(got.size(), c.texts.size() + 1);
    const AgentStreamEvent last = got.takeLast();
    QStringList texts;
    for (const AgentStreamEvent& event : got) texts.append(event.text);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(last.kind, AgentStreamEvent::Kind::reply);
    EXPECT_EQ(last.reply.toolCalls, c.calls);
    EXPECT_EQ(last.reply.usage, c.usage);
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body).object().value("model").toString(), c.model);
  }
}

TEST_F(Wire, AChatCompletionsStreamInSmallChunksBecomesItsReply) {
  QFile fixture(WENDRIFT_SOURCE_DIR "/tests/fixtures/wire/chat-completions-tools.sse");
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray bytes = fixture.readAll();
  FakeHTTPServer::Response response;
  response.headers = {{"Content-Type", "text/event-stream"}};
  for (qsizetype at = 0; at < bytes.size(); at += 7) response.chunks.append(bytes.mid(at, 7));
  server.enqueue(response);
  LiveAIService live(transportClock);
  AIRequest request{ProviderKind::openai, server.url().toString(), "token", "deepseek-chat"};
  request.transcript = {AgentMessage::user("tables?")};
  auto read = [](WendriftKit::AsyncStream<AgentStreamEvent> events) -> WendriftKit::Task<QList<AgentStreamEvent>> {
    QList<AgentStreamEvent> all;
    while (std::optional<AgentStreamEvent> event = co_await events.next()) all.append(std::move(*event));
    co_return all;
  };
  WendriftKit::Task<QList<AgentStreamEvent>> events = read(live.stream(request));
  ASSERT_TRUE(pumpUntil([&] { return events.isDone(); }));
  const QList<AgentStreamEvent> got = events.result();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got[0], AgentStreamEvent::textEvent("Looking."));
  EXPECT_EQ(got[1].reply.toolCalls,
            (QList<ToolCall>{{"call_1", "run_query", R"({"sql":"select 1"})"}, {"call_2", "list_tables", "{}"}}));
  EXPECT_EQ(got[1].reply.usage, 120);
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(QJsonDocument::fromJson(server.requests()[0].body).object().value("model").toString(), "deepseek-chat");
}

TEST_F(Wire, TheClientTableOverTLS) {
  FakeHTTPServer second(FakeHTTPServer::Mode::tls);
  const QByteArray elsewhere = second.url("/elsewhere").toString().toUtf8();
  auto withDrop = [](FakeHTTPServer::Response response) {
    response.drop = true;
    return response;
  };
  const struct {
    const char* name;
    FakeHTTPServer::Response response;
    QStringList texts;
    QString end;
  } cases[] = {
      {"429 with an error object",
       FakeHTTPServer::status(
           429, R"({"error":{"message":"Slow down","type":"rate_limit_error","retry_after_seconds":2.5}})",
           {{"Retry-After", "9"}}),
       {},
       "status 429 rate_limit_error «Slow down» 2.5"},
      {"429 with HTML", FakeHTTPServer::status(429, "<html>busy</html>", {{"Retry-After", "7"}}), {}, "status 429 - «» 7"},
      {"302", FakeHTTPServer::status(302, "", {{"Location", elsewhere}}), {}, "status 302 - «»"},
      {"307", FakeHTTPServer::status(307, "", {{"Location", elsewhere}}), {}, "status 307 - «»"},
      {"content filter frame",
       FakeHTTPServer::events({R"({"text":"a"})", R"({"error":{"type":"content_filter","message":"no"}})"}),
       {"a"},
       "contentFiltered"},
      {"context frame", FakeHTTPServer::events({R"({"error":{"message":"Maximum context length exceeded"}})"}), {},
       "status 400 - «Maximum context length exceeded»"},
      {"other frame", FakeHTTPServer::events({R"({"error":{"message":"boom","type":"server_error"}})"}), {},
       "http «boom»"},
      {"null frame", FakeHTTPServer::events({R"({"error":null})"}), {},
       "http «The model provider reported an error mid-stream.»"},
      {"text frame", FakeHTTPServer::events({R"({"error":"plain words"})", R"({"text":"never"})"}), {},
       "http «plain words»"},
      {"drop after three deltas",
       withDrop(FakeHTTPServer::events({R"({"text":"a"})", R"({"text":"b"})", R"({"text":"c"})"})),
       {"a", "b", "c"},
       "transport «The connection dropped mid-response. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.response);
    const Ended ended = finish(start(server.url().toString()));
    EXPECT_EQ(ended.texts, c.texts);
    // An end without its closing quote is the start of one: the platform words the rest.
    if (c.end.contains(u'«') && !c.end.endsWith(u'»')) {
      EXPECT_TRUE(ended.end.startsWith(c.end)) << ended.end.toStdString();
    } else {
      EXPECT_EQ(ended.end.toStdString(), c.end.toStdString());
    }
  }
  EXPECT_EQ(second.requests().size(), 0);
  EXPECT_EQ(server.requests().size(), qsizetype(std::size(cases)));

  // A server certified by an authority nobody trusts is never reached; no secret for it either.
  FakeHTTPServer stranger(FakeHTTPServer::Mode::untrustedTLS);
  const Ended untrusted = finish(start(stranger.url().toString(), ""));
  EXPECT_TRUE(untrusted.end.startsWith("transport «Couldn’t reach the endpoint. ")) << untrusted.end.toStdString();
  EXPECT_EQ(stranger.requests().size(), 0);
}

TEST_F(Wire, DroppingTheStreamBeforeTheHeadCancelsTheRequest) {
  LatencyRecorder::shared().clear();
  LatencyRecorder::isEnabled = true;
  FakeHTTPServer::Response silent = FakeHTTPServer::events({R"({"text":"a"})"});
  silent.holdHead = true;
  server.enqueue(silent);
  {
    auto [stream, producer] = WendriftKit::AsyncStream<AgentStreamEvent>::make();
    NativeWireClient client{server.url().toString(), "s", std::make_shared<ScriptedAdapter>()};
    client.run(producer, transport, "sys", {AgentMessage::user("q")}, {}, std::nullopt, nullptr, std::nullopt,
               "turn-dropped");
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
  }
  EXPECT_TRUE(pumpUntil([&] { return server.abandonedConnections() == 1; }));
  QStringList stages;
  for (const LatencySample& sample : LatencyRecorder::shared().samples("turn-dropped")) {
    stages.append(sample.stage);
    if (sample.stage == "error") {
      EXPECT_EQ(sample.detail, userMessage(WendriftKit::CancellationError()));
    }
  }
  EXPECT_EQ(stages, (QStringList{"build", "error"}));
  server.release();
  LatencyRecorder::isEnabled = false;
}

TEST_F(Wire, SilenceForTheIdleTimeOutEndsTheRequestAsATransportError) {
  // Before the head: the endpoint was never reached.
  FakeHTTPServer::Response silent = FakeHTTPServer::events({R"({"text":"a"})"});
  silent.holdHead = true;
  server.enqueue(silent);
  WendriftKit::Task<Ended> beforeHead = start(server.url().toString());
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));
  transportClock.advance(std::chrono::seconds(59));
  idle();
  EXPECT_FALSE(beforeHead.isDone());
  transportClock.advance(std::chrono::seconds(1));
  EXPECT_EQ(finish(beforeHead).end, "transport «Couldn’t reach the endpoint. The request timed out.»");
  server.release();

  // Mid-body: each piece that arrives restarts the wait, so only a silence of 60 s ends it.
  FakeHTTPServer::Response pausing = FakeHTTPServer::events({R"({"text":"a"})", R"({"text":"b"})"});
  pausing.holdHead = true;
  pausing.holdBefore = 1;
  server.enqueue(pausing);
  LatencyRecorder::shared().clear();
  LatencyRecorder::isEnabled = true;
  WendriftKit::Task<Ended> midBody = start(server.url().toString(), "s", "turn-pausing");
  ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 2; }));
  transportClock.advance(std::chrono::seconds(30));
  server.release();
  // The first line has been read ("ttfb"), so its chunk has restarted the wait.
  ASSERT_TRUE(pumpUntil([&] { return !LatencyRecorder::shared().samples("turn-pausing").isEmpty() &&
                                     LatencyRecorder::shared().samples("turn-pausing").last().stage == "ttfb"; }));
  LatencyRecorder::isEnabled = false;
  EXPECT_EQ(transportClock.nextDeadline(), transportClock.now() + std::chrono::seconds(60));
  transportClock.advance(std::chrono::seconds(59));
  idle();
  EXPECT_FALSE(midBody.isDone());
  transportClock.advance(std::chrono::seconds(1));
  const Ended ended = finish(midBody);
  EXPECT_EQ(ended.texts, QStringList{"a"});
  EXPECT_EQ(ended.end, "transport «The connection dropped mid-response. The request timed out.»");
  server.release();
}

TEST_F(Wire, EachRequestRecordsItsLatencyStages) {
  LatencyRecorder::shared().clear();
  LatencyRecorder::isEnabled = true;
  auto stagesOf = [](const QString& turn) {
    QStringList stages;
    for (const LatencySample& sample : LatencyRecorder::shared().samples(turn)) stages.append(sample.stage);
    return stages;
  };
  server.enqueue(FakeHTTPServer::events({R"({"text":"a"})", R"({"text":"b"})"}));
  EXPECT_EQ(finish(start(server.url().toString(), "s", "turn-ok")).end, "finished");
  EXPECT_EQ(stagesOf("turn-ok"), (QStringList{"build", "ttfb", "stream"}));
  const LatencySample build = LatencyRecorder::shared().samples("turn-ok").first();
  EXPECT_EQ(build.detail, QString::number(server.requests().last().body.size()) + " B req");

  EXPECT_EQ(finish(start("not a url", "s", "turn-bad")).end, "badURL");
  EXPECT_EQ(stagesOf("turn-bad"), (QStringList{"build", "error"}));
  EXPECT_EQ(LatencyRecorder::shared().samples("turn-bad").last().detail, "That base URL isn’t valid.");

  // A body without a line leaves the outcome to the parser and records no first byte.
  server.enqueue(FakeHTTPServer::status(200, ""));
  EXPECT_EQ(finish(start(server.url().toString(), "s", "turn-empty")).end, "finished");
  EXPECT_EQ(stagesOf("turn-empty"), QStringList{"build"});

  // A turn without an id gets one of its own.
  server.enqueue(FakeHTTPServer::events({R"({"text":"c"})"}));
  EXPECT_EQ(finish(start(server.url().toString())).end, "finished");
  EXPECT_EQ(LatencyRecorder::shared().snapshot().last().stage, "stream");
  EXPECT_FALSE(LatencyRecorder::shared().snapshot().last().turnID.isEmpty());
  LatencyRecorder::isEnabled = false;
}

TEST_F(Wire, WithEveryLogCategoryOnNoSecretIsLogged) {
  static QStringList* captured = nullptr;
  QStringList lines;
  captured = &lines;
  QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
    captured->append(QString::fromUtf8(context.category ? context.category : "") + u' ' + text);
  });
  server.enqueue(FakeHTTPServer::events({R"({"text":"a"})"}));
  server.enqueue(FakeHTTPServer::status(401, R"({"error":{"message":"bad token"}})"));
  FakeHTTPServer::Response dropped = FakeHTTPServer::events({R"({"text":"a"})"});
  dropped.drop = true;
  server.enqueue(dropped);
  for (int i = 0; i < 3; ++i) finish(start(server.url().toString(), "secret-bearer-4711"));
  qCDebug(WendriftKit::logCategory("wire-test")) << "probe";
  qInstallMessageHandler(previous);
  QLoggingCategory::setFilterRules(QString());
  captured = nullptr;
  ASSERT_EQ(server.requests().size(), 3);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().endsWith("probe"));
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains("secret-bearer-4711")) << line.toStdString();
    EXPECT_FALSE(line.contains("app-key")) << line.toStdString();
  }
}

}  // namespace
}  // namespace WendriftAI::EngineTest
