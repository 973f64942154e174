#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <WendriftKit/QtAwaitables.h>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AITexts.h"
#include "WendriftAI/AITransportConfig.h"
#include "WendriftAI/ProviderAdapter.h"
#include "WendriftAI/SSELineSplitter.h"

namespace WendriftAI {

using WendriftKit::AsyncStream;
using WendriftKit::Task;

ProviderResponseParsing::~ProviderResponseParsing() = default;
ProviderAdapter::~ProviderAdapter() = default;

namespace {

constexpr qsizetype kMaxErrorBodyBytes = 65536;

// The reply is the network manager's child; it goes with the request, or with the manager.
struct OwnedReply {
  QPointer<QNetworkReply> reply;
  ~OwnedReply() {
    if (reply) reply->deleteLater();
  }
  QNetworkReply* get() const { return reply.data(); }
  QNetworkReply* operator->() const { return reply.data(); }
  QNetworkReply& operator*() const { return *reply; }
};

QStringView trimmed(QStringView text, auto isTrimmed) {
  while (!text.isEmpty() && isTrimmed(text.front())) text = text.sliced(1);
  while (!text.isEmpty() && isTrimmed(text.back())) text.chop(1);
  return text;
}

HTTPResponseHead headOf(const QNetworkReply& reply, int code) {
  HTTPResponseHead head;
  head.status = code;
  for (const auto& pair : reply.rawHeaderPairs()) head.headers.append(pair);
  return head;
}

AIError statusError(const QNetworkReply& reply, int code, const QByteArray& body) {
  const QJsonDocument document = QJsonDocument::fromJson(body);
  const HTTPResponseHead head = headOf(reply, code);
  return AITransportRetry::errorBody(code, document.isObject() ? std::optional(document.object()) : std::nullopt, &head);
}

Task<void> runRequest(QPointer<QNetworkAccessManager> network, NativeWireClient client, QString system,
                      QList<AgentMessage> transcript, QList<ToolSpec> tools, std::optional<ReasoningRequest> reasoning,
                      std::shared_ptr<TranscriptEncodeCache> cache, std::optional<std::int64_t> maxOutput,
                      AsyncStream<AgentStreamEvent>::Producer producer) {
  const std::optional<QUrl> endpoint = NativeWireClient::endpointURL(client.baseURL);
  if (!endpoint) throw AIError::of(AIError::Kind::badURL);
  const QUrl& url = *endpoint;
  // The backend's identification headers go to the backend alone, and so does the only credential
  // there is: a secret bound for any other address is refused before anything is sent.
  const std::optional<QHash<QString, QString>> extraHeaders = AITransportConfig::headersFor(url);
  if (!client.secret.isEmpty() && !extraHeaders) throw AIError::of(AIError::Kind::badURL);
  if (!network) throw WendriftKit::CancellationError();
  const QByteArray body = client.adapter->requestBody(system, transcript, tools, reasoning, maxOutput, cache.get());
  QNetworkRequest request(url);
  // Later headers replace earlier ones of the same name: the extra headers may set the content
  // type, the client's own headers win over both.
  request.setRawHeader("Content-Type", "application/json");
  if (extraHeaders) {
    for (auto header = extraHeaders->cbegin(); header != extraHeaders->cend(); ++header)
      request.setRawHeader(header.key().toUtf8(), header.value().toUtf8());
  }
  request.setRawHeader("X-Quorvane-Wire", "native");
  if (!client.secret.isEmpty()) request.setRawHeader("Authorization", "Bearer " + client.secret.toUtf8());
  // A redirect is the endpoint's answer, not a place to send the credential on to.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  OwnedReply reply{network->post(request, body)};
  AsyncStream<QByteArray> chunks = WendriftKit::replyChunks(reply.get());
  std::unique_ptr<ProviderResponseParsing> parser = client.adapter->makeParser();

  std::optional<int> status;
  SSELineSplitter splitter;
  QByteArray errorBytes;
  std::vector<std::string> lines;
  QList<AgentStreamEvent> events;
  auto readStatus = [&] {
    if (status) return;
    const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (code.isValid()) status = code.toInt();
  };
  auto failed = [&] { return status && (*status < 200 || *status >= 300); };
  auto consume = [&](const std::string& line) {
    events.clear();
    parser->consume(line, events);
    for (AgentStreamEvent& event : events) producer.yield(std::move(event));
  };
  auto feed = [&](const QByteArray& chunk) {
    if (failed()) {
      // An error body is read only as far as its explanation can reasonably go; a server that
      // keeps sending does not hold the request open.
      errorBytes += QByteArrayView(chunk).first(std::min(chunk.size(), kMaxErrorBodyBytes - errorBytes.size()));
      if (errorBytes.size() >= kMaxErrorBodyBytes) {
        const AIError error = statusError(*reply, *status, errorBytes);
        reply->abort();
        throw error;
      }
      return;
    }
    lines.clear();
    splitter.feed(std::string_view(chunk.constData(), std::size_t(chunk.size())), lines);
    for (const std::string& line : lines) consume(line);
  };
  bool received = false;
  try {
    while (std::optional<QByteArray> chunk = co_await chunks.next()) {
      readStatus();
      received = true;
      feed(*chunk);
    }
  } catch (const WendriftKit::NetworkReplyError& error) {
    readStatus();
    if (failed()) throw statusError(*reply, *status, errorBytes);
    const char* opening = (status || received) ? Texts::kDroppedHead : Texts::kUnreachableHead;
    throw AIError::transport(Texts::aiText(opening) + reply->errorString());
  }
  WendriftKit::checkCancellation();
  readStatus();
  if (failed()) throw statusError(*reply, *status, errorBytes);
  if (std::optional<std::string> last = splitter.finish()) consume(*last);
  producer.yield(AgentStreamEvent::replyEvent(parser->finish()));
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

std::optional<QUrl> NativeWireClient::endpointURL(const QString& base) {
  QStringView text = trimmed(base, [](QChar c) { return c == u' ' || c == u'\t'; });
  text = trimmed(text, [](QChar c) { return c == u'/'; });
  const QUrl url(text.toString(), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.scheme() != u"https" || url.host().isEmpty() ||
      !url.userInfo().isEmpty())
    return std::nullopt;
  return url;
}

void NativeWireClient::run(AsyncStream<AgentStreamEvent>::Producer into, QNetworkAccessManager& network,
                           const QString& system, QList<AgentMessage> transcript, QList<ToolSpec> tools,
                           std::optional<ReasoningRequest> reasoning, std::shared_ptr<TranscriptEncodeCache> cache,
                           std::optional<std::int64_t> maxOutput) const {
  Task<void> task = [](Task<void> body, AsyncStream<AgentStreamEvent>::Producer producer) -> Task<void> {
    try {
      co_await body;
      producer.finish();
    } catch (const WendriftKit::CancellationError&) {
      producer.fail(std::current_exception());
    } catch (...) {
      producer.fail(std::current_exception());
    }
  }(runRequest(QPointer<QNetworkAccessManager>(&network), *this, system, std::move(transcript), std::move(tools),
               std::move(reasoning), std::move(cache), maxOutput, into),
    into);
  WendriftKit::AnyTask handle = task;
  into.onTermination([handle](WendriftKit::StreamTermination how) {
    if (how == WendriftKit::StreamTermination::cancelled) handle.cancel();
  });
}

}  // namespace WendriftAI
