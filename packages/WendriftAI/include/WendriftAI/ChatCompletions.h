#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "WendriftAI/ProviderAdapter.h"
#include "WendriftAI/WireFormatParts.h"

namespace WendriftAI {

// The chat-completions wire format, with the model's reasoning as "thinking", "reasoning_effort"
// and "reasoning_content".
class DeepSeekAdapter final : public ProviderAdapter {
 public:
  explicit DeepSeekAdapter(QString model) : m_model(std::move(model)) {}
  const QString& model() const { return m_model; }

  QByteArray requestBody(const QString& system, const QList<AgentMessage>& transcript, const QList<ToolSpec>& tools,
                         const std::optional<ReasoningRequest>& reasoning, std::optional<std::int64_t> maxOutput,
                         TranscriptEncodeCache* cache) const override;
  std::unique_ptr<ProviderResponseParsing> makeParser() const override;

  // One transcript entry's message objects; an assistant's parsed reasoning details ride along as
  // "reasoning_details" until the replay removes them.
  static std::vector<nlohmann::json> messages(const AgentMessage& message);
  // Sends the DeepSeek reasoning back as "reasoning_content" on every assistant message when any
  // has some, and strips the working "reasoning_details" members from all.
  static void applyReasoningContent(std::vector<nlohmann::json>& messages);
  static std::string reasoningText(const nlohmann::json& message);
  static nlohmann::json toolDefinitions(const QList<ToolSpec>& tools);

 private:
  QString m_model;
};

// The stream of a chat-completions response: content and refusal text as events, reasoning kept
// for the reply's reasoning details, tool calls assembled by index.
class DeepSeekResponseParser final : public ProviderResponseParsing {
 public:
  void consume(std::string_view line, QList<AgentStreamEvent>& events) override;
  AgentReply finish() override;

 private:
  std::string m_text;
  std::string m_reasoning;
  std::map<std::int64_t, wire::StreamedCall> m_callsByIndex;
  std::vector<std::int64_t> m_order;
  std::optional<std::int64_t> m_usage;
  std::optional<std::string> m_finishReason;
  bool m_sawDone = false;
};

}  // namespace WendriftAI
