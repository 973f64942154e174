#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include <WendriftKit/AsyncStream.h>

#include "WendriftAI/AgentTypes.h"
#include "WendriftAI/ReasoningRequest.h"
#include "WendriftAI/ToolCall.h"

namespace WendriftKit {
class HTTPTransport;
}

namespace WendriftAI {

// The parser of one streamed response: fed each line of the body in order, it gives the text
// pieces as they arrive and the finished turn at the end. Failures are AIError values.
class ProviderResponseParsing {
 public:
  virtual ~ProviderResponseParsing();
  // One line of the body (UTF-8, without its line break); appends the events it gives to `events`.
  virtual void consume(std::string_view line, QList<AgentStreamEvent>& events) = 0;
  // The finished turn, once the response has ended.
  virtual AgentReply finish() = 0;
};

// One provider's request format.
class ProviderAdapter {
 public:
  virtual ~ProviderAdapter();
  // The JSON request body. With a cache, only the entries past `consumed` are encoded (after a
  // reset when the transcript is shorter than `consumed`), and the message list is built from a
  // copy of `rows`.
  virtual QByteArray requestBody(const QString& system, const QList<AgentMessage>& transcript,
                                 const QList<ToolSpec>& tools, const std::optional<ReasoningRequest>& reasoning,
                                 std::optional<std::int64_t> maxOutput, TranscriptEncodeCache* cache) const = 0;
  virtual std::unique_ptr<ProviderResponseParsing> makeParser() const = 0;
};

// The provider wire client: posts a request and turns the response's server-sent events into
// stream events.
struct NativeWireClient {
  QString baseURL;
  QString secret;
  std::shared_ptr<ProviderAdapter> adapter;

  // The endpoint: `base` trimmed of spaces and tabs, then of "/", at both ends. Only an absolute
  // https address with a host and no user info is one; anything else (http, which would send the
  // bearer in the clear, file:, qrc:, data:, a relative path) is none.
  static std::optional<QUrl> endpointURL(const QString& base);

  // Starts the request in a task on the calling (main) thread and returns at once: the parser's
  // text events in order, as each line is parsed, then one reply event, then the end; or the end
  // with one error:
  //  - badURL for a base URL that endpointURL refuses, or a secret for an address that is not the
  //    backend's (nothing is sent);
  //  - transport "Couldn’t reach the endpoint. …" when no response arrives (TLS, no route, no
  //    byte for AITransportConfig::requestTimeout), "The connection dropped mid-response. …" when
  //    the body breaks off or goes silent that long;
  //  - a status error for a response that is not a success (a redirect included: the bearer is
  //    never sent on);
  //  - the failure of an error frame in the body (see streamError), or the parser's;
  //  - CancellationError when the consumer drops the stream (the request is aborted).
  // Latency samples "build", "ttfb", "stream" and "error" go under `turnID` (a new id when empty).
  void run(WendriftKit::AsyncStream<AgentStreamEvent>::Producer into, WendriftKit::HTTPTransport& transport,
           const QString& system, QList<AgentMessage> transcript, QList<ToolSpec> tools,
           std::optional<ReasoningRequest> reasoning, std::shared_ptr<TranscriptEncodeCache> cache,
           std::optional<std::int64_t> maxOutput, const QString& turnID = {}) const;
};

// The token count of a chat-completions "usage" object: "total_tokens", else "prompt_tokens" plus
// "completion_tokens" (a missing one counts 0); nothing when none is an integer or there is no
// object.
std::optional<std::int64_t> chatCompletionsUsage(const nlohmann::json* usage);

// The payload of a "data:" line trimmed of whitespace at both ends, or nothing for any other line.
std::optional<std::string_view> trimmedEventData(std::string_view line);
// The same, trimmed also of the other space separators (a no-break or an ideographic space, say),
// as the formats whose payloads may be padded with them read it.
std::optional<std::string_view> spaceTrimmedEventData(std::string_view line);

}  // namespace WendriftAI
