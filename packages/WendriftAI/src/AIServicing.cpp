#include "WendriftAI/AIServicing.h"

#include "WendriftAI/AnthropicMessages.h"
#include "WendriftAI/ChatCompletions.h"
#include "WendriftAI/OpenAIResponses.h"

#include <WendriftKit/HTTPTransport.h>

#include <WendriftKit/CancellationParts.h>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AITexts.h"
#include "WendriftAI/ProviderAdapter.h"

namespace WendriftAI {

using WendriftKit::AsyncStream;
using WendriftKit::Task;

AIServicing::~AIServicing() = default;

namespace {

Task<void> streamOfReply(AIServicing* service, AIRequest request, AsyncStream<AgentStreamEvent>::Producer producer) {
  request.reasoning.reset();
  AgentReply reply = co_await service->reply(std::move(request));
  if (!reply.text.isEmpty()) producer.yield(AgentStreamEvent::textEvent(reply.text));
  producer.yield(AgentStreamEvent::replyEvent(std::move(reply)));
}

}  // namespace

AsyncStream<AgentStreamEvent> AIServicing::stream(AIRequest request) {
  return AsyncStream<AgentStreamEvent>::produce(
      [this, request = std::move(request)](AsyncStream<AgentStreamEvent>::Producer producer) mutable {
        return streamOfReply(this, std::move(request), std::move(producer));
      });
}

std::shared_ptr<ProviderAdapter> chooseAdapter(const QString& model) {
  // A case-sensitive prefix on the whole id; any other id gets the no-adapter failure.
  if (model.startsWith(u"claude")) return std::make_shared<AnthropicAdapter>(model);
  for (const char16_t* prefix : {u"gpt", u"o1", u"o3", u"o4"}) {
    if (model.startsWith(QStringView(prefix))) return std::make_shared<OpenAIResponsesAdapter>(model);
  }
  if (model.startsWith(u"deepseek")) return std::make_shared<DeepSeekAdapter>(model);
  return nullptr;
}

LiveAIService::LiveAIService(WendriftKit::Clock& clock, AdapterChooser chooser)
    : m_chooser(std::move(chooser)), m_transport(std::make_unique<WendriftKit::HTTPTransport>(clock)) {}

LiveAIService::~LiveAIService() = default;

AsyncStream<AgentStreamEvent> LiveAIService::stream(AIRequest request) {
  auto [stream, producer] = AsyncStream<AgentStreamEvent>::make();
  std::shared_ptr<ProviderAdapter> adapter = m_chooser ? m_chooser(request.model) : nullptr;
  if (!adapter) {
    producer.fail(std::make_exception_ptr(
        AIError::http(Texts::aiText(Texts::kNoAdapterHead) + request.model + Texts::aiText(Texts::kNoAdapterTail))));
    return std::move(stream);
  }
  NativeWireClient client{request.baseURL, request.secret, std::move(adapter)};
  client.run(producer, *m_transport, request.system, std::move(request.transcript), std::move(request.tools),
             std::move(request.reasoning), std::move(request.cache), request.maxOutput, request.turnID);
  return std::move(stream);
}

Task<AgentReply> LiveAIService::reply(AIRequest request) {
  request.reasoning.reset();
  AsyncStream<AgentStreamEvent> events = stream(std::move(request));
  AgentReply kept;
  while (std::optional<AgentStreamEvent> event = co_await events.next()) {
    if (event->kind == AgentStreamEvent::Kind::reply) kept = std::move(event->reply);
  }
  // A cancelled read ends like a finished one; the caller asked for the whole turn, so a part of
  // it is not an answer.
  WendriftKit::checkCancellation();
  co_return kept;
}

}  // namespace WendriftAI
