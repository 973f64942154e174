#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/AsyncStream.h>
#include <WendriftKit/Task.h>

#include "WendriftAI/AgentTypes.h"
#include "WendriftAI/ModelRef.h"
#include "WendriftAI/ReasoningRequest.h"
#include "WendriftAI/ToolCall.h"

namespace WendriftKit {
class Clock;
class HTTPTransport;
}  // namespace WendriftKit

namespace WendriftAI {

class ProviderAdapter;

// One model request: where it goes, with what, and the values of the reply it belongs to.
struct AIRequest {
  ProviderKind kind = ProviderKind::openai;
  QString baseURL;
  QString secret;
  QString model;
  QString system;
  QList<AgentMessage> transcript;
  QList<ToolSpec> tools;
  std::optional<ReasoningRequest> reasoning;
  // The reply's encode cache, shared with the request builder; none encodes afresh.
  std::shared_ptr<TranscriptEncodeCache> cache;
  // The reply's output-token cap; none: the adapter's default.
  std::optional<std::int64_t> maxOutput;
  // The latency turn the request belongs to; empty when none.
  QString turnID;
};

// The chat engine's only door to model providers: one model turn streamed, or collected whole.
class AIServicing {
 public:
  virtual ~AIServicing();

  // The whole turn; throws the error that ended it. The request's reasoning is not used.
  virtual WendriftKit::Task<AgentReply> reply(AIRequest request) = 0;
  // The turn's events, returned at once (the work runs in a task of its own; unbounded buffer).
  // Dropping the stream, or cancelling its reader, cancels the work. By default the stream of
  // `reply` (without reasoning): one text event with the whole text (none when it is empty),
  // then the reply.
  virtual WendriftKit::AsyncStream<AgentStreamEvent> stream(AIRequest request);
};

// The wire format for a model id, by prefix; none for a model this build cannot talk to.
using AdapterChooser = std::function<std::shared_ptr<ProviderAdapter>(const QString& model)>;
std::shared_ptr<ProviderAdapter> chooseAdapter(const QString& model);

// The production service: the adapter chosen by the model id, over the wire client. One instance
// serves every chat. Main thread: its transport lives there. The requests' idle time-out runs on
// `clock`.
class LiveAIService final : public AIServicing {
 public:
  explicit LiveAIService(WendriftKit::Clock& clock, AdapterChooser chooser = chooseAdapter);
  ~LiveAIService() override;

  // Cancelling the awaiting task throws CancellationError (the reply kept so far is not returned).
  WendriftKit::Task<AgentReply> reply(AIRequest request) override;
  WendriftKit::AsyncStream<AgentStreamEvent> stream(AIRequest request) override;

 private:
  AdapterChooser m_chooser;
  std::unique_ptr<WendriftKit::HTTPTransport> m_transport;
};

}  // namespace WendriftAI
