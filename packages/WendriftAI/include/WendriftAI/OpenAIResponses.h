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

// The OpenAI Responses wire format: input items, nothing stored by the provider, the encrypted
// reasoning items of earlier turns sent back as reasoning input items.
class OpenAIResponsesAdapter final : public ProviderAdapter {
 public:
  explicit OpenAIResponsesAdapter(QString model) : m_model(std::move(model)) {}
  const QString& model() const { return m_model; }

  QByteArray requestBody(const QString& system, const QList<AgentMessage>& transcript, const QList<ToolSpec>& tools,
                         const std::optional<ReasoningRequest>& reasoning, std::optional<std::int64_t> maxOutput,
                         TranscriptEncodeCache* cache) const override;
  std::unique_ptr<ProviderResponseParsing> makeParser() const override;

  // One transcript entry's input items, appended to `items`.
  static void inputItems(const AgentMessage& entry, std::vector<nlohmann::json>& items);
  // The reasoning items of the encrypted entries this format wrote.
  static std::vector<nlohmann::json> reasoningInputItems(const std::optional<QString>& details);
  static nlohmann::json toolDefinitions(const QList<ToolSpec>& tools);

 private:
  QString m_model;
};

// The stream of a Responses response: output and refusal text as events, function calls by item
// id, encrypted reasoning items kept for the next request.
class OpenAIResponsesParser final : public ProviderResponseParsing {
 public:
  void consume(std::string_view line, QList<AgentStreamEvent>& events) override;
  AgentReply finish() override;

  static nlohmann::json reasoningDetail(std::int64_t index, const std::optional<std::string>& id,
                                        const std::string& data);

 private:
  struct ReasoningItem {
    std::optional<std::string> id;
    std::string data;
  };
  void readEnd(const std::string& type, const nlohmann::json& event);
  void takeFinalArguments(const std::string& itemID, const std::string& arguments);

  std::string m_text;
  std::map<std::string, wire::StreamedCall> m_toolsByItem;
  std::vector<std::string> m_order;
  std::vector<ReasoningItem> m_reasoningItems;
  std::optional<std::int64_t> m_usage;
  std::optional<std::string> m_finishReason;
  bool m_done = false;
  std::optional<std::string> m_failed;
};

}  // namespace WendriftAI
