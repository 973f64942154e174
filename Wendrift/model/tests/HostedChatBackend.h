#pragma once
// A TLS fake of the backend for tests of the hosted chat over the wire.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include <QuorvaneKit/QuorvaneConfig.h>
#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>
#include <WendriftTest/FakeHTTPServer.h>

namespace Wendrift::ModelTest {

// The backend the model's chat talks to (hand `config()` to the model as its backend). Title
// requests come between the turns whenever the engine asks; they get an error (the chat keeps its
// name) and the turns get `replies` in order.
class HostedChatBackend {
 public:
  using Server = WendriftTest::FakeHTTPServer;
  HostedChatBackend() {
    auto made = std::make_shared<QuorvaneKit::QuorvaneConfig>();
    made->appID = QStringLiteral("wendrift");
    made->apiURL = api.url(QStringLiteral("/v1"));
    m_config = made;
    api.setResponder([this](const Server::Request& request) {
      if (isTitleRequest(request) || replies.empty()) return Server::status(500, "{}");
      Server::Response next = replies.front();
      replies.pop_front();
      return next;
    });
  }
  std::shared_ptr<const QuorvaneKit::QuorvaneConfig> config() const { return m_config; }

  static bool isTitleRequest(const Server::Request& request) { return request.body.contains("title for a chat"); }
  QList<Server::Request> turnRequests() const {
    QList<Server::Request> turns;
    for (const Server::Request& request : api.requests())
      if (!isTitleRequest(request)) turns.append(request);
    return turns;
  }

  // How a reply's call carries its arguments: streamed in a delta and repeated whole by both
  // finishing events, or given once, whole, by the arguments' done event alone.
  enum class Arguments { streamed, onlyInTheDoneEvent };

  // A reply whose one output is a call of `tool` as "call_0"; `arguments` comes escaped for a
  // JSON string.
  static Server::Response toolCallReply(const QByteArray& tool, const QByteArray& arguments,
                                        Arguments form = Arguments::streamed) {
    Server::Response response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    const QByteArray item = R"("id":"fc_0","type":"function_call","call_id":"call_0","name":")" + tool + '"';
    const bool streamed = form == Arguments::streamed;
    const QByteArray delta =
        streamed ? R"(event: response.function_call_arguments.delta
data: {"type":"response.function_call_arguments.delta","item_id":"fc_0","output_index":0,"delta":")" + arguments +
                       R"("}

)"
                 : QByteArray();
    const QByteArray finishedItem = streamed ? item + R"(,"status":"completed","arguments":")" + arguments + '"'
                                             : item + R"(,"status":"completed")";
    response.chunks = {
        R"(event: response.created
data: {"type":"response.created","sequence_number":0,"response":{"id":"resp_t","object":"response","status":"in_progress","output":[],"usage":null}}

event: response.output_item.added
data: {"type":"response.output_item.added","output_index":0,"item":{)" + item + R"(,"status":"in_progress","arguments":""}}

)",
        delta + R"(event: response.function_call_arguments.done
data: {"type":"response.function_call_arguments.done","item_id":"fc_0","output_index":0,"arguments":")" + arguments + R"("}

event: response.output_item.done
data: {"type":"response.output_item.done","output_index":0,"item":{)" + finishedItem + R"(}}

event: response.completed
data: {"type":"response.completed","response":{"id":"resp_t","status":"completed","usage":{"input_tokens":10,"output_tokens":5}}}

)"};
    return response;
  }

  Server api{Server::Mode::tls};
  std::deque<Server::Response> replies;

 private:
  std::shared_ptr<const QuorvaneKit::QuorvaneConfig> m_config;
};

// Runs `executor` and the event loop (the wire's sockets) until `done`, at most 20 s; with `clock`,
// moves it by `tick` each pass for waits that sleep on it.
inline bool pumpUntil(WendriftKit::ManualExecutor& executor, const std::function<bool()>& done,
                      WendriftKit::ManualClock* clock = nullptr, std::chrono::milliseconds tick = {}) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 20000) return false;
    executor.runUntilIdle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (clock && tick.count() > 0) clock->advance(tick);
  }
  return true;
}

}  // namespace Wendrift::ModelTest
