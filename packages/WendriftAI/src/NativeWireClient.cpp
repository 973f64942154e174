#include <QJsonDocument>
#include <QUrl>

#include <WendriftKit/HTTPTransport.h>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AITexts.h"
#include "WendriftAI/AITransportConfig.h"
#include "WendriftAI/ErrorText.h"
#include "WendriftAI/LatencyRecorder.h"
#include "WendriftAI/ProviderAdapter.h"
#include "WendriftAI/RecordIdentifier.h"
#include "WendriftAI/SSELineSplitter.h"
#include "WendriftAI/StreamError.h"

namespace WendriftAI {

using WendriftKit::AsyncStream;
using WendriftKit::HTTPResponse;
using WendriftKit::HTTPTransport;
using WendriftKit::NetworkFailure;
using WendriftKit::Task;

ProviderResponseParsing::~ProviderResponseParsing() = default;
ProviderAdapter::~ProviderAdapter() = default;

namespace {

constexpr qsizetype kMaxErrorBodyBytes = 65536;
constexpr qsizetype kLatencyDetailChars = 80;

QStringView trimmed(QStringView text, auto isTrimmed) {
  while (!text.isEmpty() && isTrimmed(text.front())) text = text.sliced(1);
  while (!text.isEmpty() && isTrimmed(text.back())) text.chop(1);
  return text;
}

AIError statusError(const HTTPResponse& response, const QByteArray& body) {
  const QJsonDocument document = QJsonDocument::fromJson(body);
  const HTTPResponseHead head{response.status(), response.headers()};
  return AITransportRetry::errorBody(response.status(),
                                     document.isObject() ? std::optional(document.object()) : std::nullopt, &head);
}

// A network failure as the request's end: a cancel stays a cancel; anything else is a transport
// error whose opening says whether the response had begun.
[[noreturn]] void throwNetworkFailure(const NetworkFailure& failure, const char* opening) {
  if (failure.kind() == NetworkFailure::Kind::cancelled) throw WendriftKit::CancellationError();
  throw AIError::transport(Texts::aiText(opening) + failure.errorString());
}

Task<HTTPResponse> openStream(HTTPTransport& transport, WendriftKit::HTTPRequest request) {
  try {
    co_return co_await transport.send(std::move(request));
  } catch (const NetworkFailure& failure) {
    throwNetworkFailure(failure, Texts::kUnreachableHead);
  }
}

Task<std::optional<QByteArray>> nextChunk(HTTPResponse& response) {
  try {
    co_return co_await response.next();
  } catch (const NetworkFailure& failure) {
    throwNetworkFailure(failure, Texts::kDroppedHead);
  }
}

// `transport` is used only up to the send, which happens before the first suspension; its clock
// (the model's) outlives every request.
Task<void> runRequest(HTTPTransport& transport, NativeWireClient client, QString system, QList<AgentMessage> transcript,
                      QList<ToolSpec> tools, std::optional<ReasoningRequest> reasoning,
                      std::shared_ptr<TranscriptEncodeCache> cache, std::optional<std::int64_t> maxOutput,
                      QString turnID, AsyncStream<AgentStreamEvent>::Producer producer) {
  WendriftKit::Clock& clock = transport.clock();
  LatencyRecorder& latency = LatencyRecorder::shared();
  if (turnID.isEmpty()) turnID = uuidV7String();
  try {
    const LatencyRecorder::Stopwatch building(clock);
    const QByteArray body = client.adapter->requestBody(system, transcript, tools, reasoning, maxOutput, cache.get());
    latency.record(QStringLiteral("build"), building.elapsedMs(), turnID,
                   QString::number(body.size()) + QStringLiteral(" B req"));

    const std::optional<QUrl> endpoint = NativeWireClient::endpointURL(client.baseURL);
    if (!endpoint) throw AIError::of(AIError::Kind::badURL);
    // The backend's identification headers go to the backend alone, and so does the only
    // credential there is: a secret bound for any other address is refused before anything is
    // sent.
    const std::optional<QHash<QString, QString>> extraHeaders = AITransportConfig::headersFor(*endpoint);
    if (!client.secret.isEmpty() && !extraHeaders) throw AIError::of(AIError::Kind::badURL);
    WendriftKit::HTTPRequest request;
    request.url = *endpoint;
    request.body = body;
    request.idleTimeout = AITransportConfig::requestTimeout();
    // Later headers replace earlier ones of the same name: the extra headers may set the content
    // type, the client's own headers win over both.
    auto add = [&](QByteArray name, QByteArray value) { request.headers.append({std::move(name), std::move(value)}); };
    add("Content-Type", "application/json");
    if (extraHeaders) {
      for (auto header = extraHeaders->cbegin(); header != extraHeaders->cend(); ++header)
        add(header.key().toUtf8(), header.value().toUtf8());
    }
    add("X-Quorvane-Wire", "native");
    if (!client.secret.isEmpty()) add("Authorization", "Bearer " + client.secret.toUtf8());

    const LatencyRecorder::Stopwatch sending(clock);
    HTTPResponse response = co_await openStream(transport, std::move(request));
    if (response.status() < 200 || response.status() >= 300) {
      // An error body is read only as far as its explanation can reasonably go; a server that
      // keeps sending does not hold the request open.
      QByteArray errorBytes;
      try {
        errorBytes = co_await response.readBody(kMaxErrorBodyBytes);
      } catch (const NetworkFailure& failure) {
        throwNetworkFailure(failure, Texts::kDroppedHead);
      }
      throw statusError(response, errorBytes);
    }

    std::unique_ptr<ProviderResponseParsing> parser = client.adapter->makeParser();
    std::optional<LatencyRecorder::Stopwatch> streaming;
    SSELineSplitter splitter;
    std::vector<std::string_view> lines;
    QList<AgentStreamEvent> events;
    auto consume = [&](std::string_view line) {
      if (!streaming) {
        latency.record(QStringLiteral("ttfb"), sending.elapsedMs(), turnID);
        streaming.emplace(clock);
      }
      // An error frame ends the response; the parser never sees it.
      if (std::optional<AIError> error = streamError(line)) {
        response.abort();
        throw *error;
      }
      events.clear();
      parser->consume(line, events);
      for (AgentStreamEvent& event : events) producer.yield(std::move(event));
    };
    while (std::optional<QByteArray> chunk = co_await nextChunk(response)) {
      lines.clear();
      splitter.feed(std::string_view(chunk->constData(), std::size_t(chunk->size())), lines);
      for (const std::string_view line : lines) consume(line);
    }
    if (const std::optional<std::string_view> last = splitter.finish()) consume(*last);
    if (streaming) latency.record(QStringLiteral("stream"), streaming->elapsedMs(), turnID);
    WendriftKit::checkCancellation();
    producer.yield(AgentStreamEvent::replyEvent(parser->finish()));
  } catch (...) {
    latency.record(QStringLiteral("error"), 0, turnID,
                   userMessage(std::current_exception()).left(kLatencyDetailChars));
    // A cancelled request ends as cancelled, whatever failed on the way out.
    if (WendriftKit::isCancelled()) throw WendriftKit::CancellationError();
    throw;
  }
}

}  // namespace

std::optional<std::int64_t> chatCompletionsUsage(const nlohmann::json* usage) {
  if (!usage || !usage->is_object()) return std::nullopt;
  auto count = [&](const char* key) -> std::optional<std::int64_t> {
    auto found = usage->find(key);
    if (found == usage->end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
  };
  if (auto total = count("total_tokens")) return total;
  const auto prompt = count("prompt_tokens");
  const auto completion = count("completion_tokens");
  if (!prompt && !completion) return std::nullopt;
  return prompt.value_or(0) + completion.value_or(0);
}

std::optional<std::string_view> trimmedEventData(std::string_view line) {
  if (!line.starts_with("data:")) return std::nullopt;
  line.remove_prefix(5);
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = line.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::string_view();
  return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

namespace {

// The UTF-8 form of the space separators beyond the ASCII space.
constexpr std::string_view kSpaceSeparators[] = {
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

}  // namespace

std::optional<std::string_view> spaceTrimmedEventData(std::string_view line) {
  std::optional<std::string_view> payload = trimmedEventData(line);
  if (!payload) return payload;
  std::string_view text = *payload;
  constexpr std::string_view kASCII = " \t\r\n\f\v";
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    while (!text.empty() && kASCII.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && kASCII.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    for (std::string_view space : kSpaceSeparators) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

std::optional<QUrl> NativeWireClient::endpointURL(const QString& base) {
  QStringView text = trimmed(base, [](QChar c) { return c == u' ' || c == u'\t'; });
  text = trimmed(text, [](QChar c) { return c == u'/'; });
  const QUrl url(text.toString(), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.scheme() != u"https" || url.host().isEmpty() ||
      !url.userInfo().isEmpty())
    return std::nullopt;
  return url;
}

void NativeWireClient::run(AsyncStream<AgentStreamEvent>::Producer into, HTTPTransport& transport,
                           const QString& system, QList<AgentMessage> transcript, QList<ToolSpec> tools,
                           std::optional<ReasoningRequest> reasoning, std::shared_ptr<TranscriptEncodeCache> cache,
                           std::optional<std::int64_t> maxOutput, const QString& turnID) const {
  Task<void> task = [](Task<void> body, AsyncStream<AgentStreamEvent>::Producer producer) -> Task<void> {
    try {
      co_await body;
      producer.finish();
    } catch (...) {
      producer.fail(std::current_exception());
    }
  }(runRequest(transport, *this, system, std::move(transcript), std::move(tools), std::move(reasoning),
               std::move(cache), maxOutput, turnID, into),
    into);
  WendriftKit::AnyTask handle = task;
  // The consumer stopped listening: the request is cancelled and its connection closed.
  into.onTermination([handle](WendriftKit::StreamTermination how) {
    if (how == WendriftKit::StreamTermination::cancelled) handle.cancel();
  });
}

}  // namespace WendriftAI
