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

// The Anthropic Messages wire format: content blocks, thinking blocks sent back with their
// signatures, consecutive user turns merged, prompt-cache marks on the system block and on at
// most three transcript blocks.
class AnthropicAdapter final : public ProviderAdapter {
 public:
  explicit AnthropicAdapter(QString model) : m_model(std::move(model)) {}
  const QString& model() const { return m_model; }

  QByteArray requestBody(const QString& system, const QList<AgentMessage>& transcript, const QList<ToolSpec>& tools,
                         const std::optional<ReasoningRequest>& reasoning, std::optional<std::int64_t> maxOutput,
                         TranscriptEncodeCache* cache) const override;
  std::unique_ptr<ProviderResponseParsing> makeParser() const override;

  // One transcript entry's message: none for an assistant turn with nothing to send or an empty
  // list of results.
  static std::optional<nlohmann::json> message(const AgentMessage& entry);
  // The "thinking" and "redacted_thinking" blocks of the items this format wrote.
  static nlohmann::json reasoningBlocks(const std::optional<QString>& details);
  // The "messages" array of the request as JSON text: the rows (unchanged; they may be the
  // cache's) with a user message right after a user message joined to it (a tool-result turn and
  // the next words), and the cache marks: walking back from the last block, the last markable
  // block, then the first markable block at least 15 blocks before the previous mark, three
  // marks at most. Thinking blocks are never marked. Written from the rows without copying them.
  static std::string messagesText(const std::vector<nlohmann::json>& rows);

  static constexpr std::int64_t kDefaultMaxTokens = 4096;

 private:
  QString m_model;
};

// The stream of a Messages response: text deltas as events, tool-use and thinking blocks by
// their content-block index, the largest usage counters seen.
class AnthropicResponseParser final : public ProviderResponseParsing {
 public:
  void consume(std::string_view line, QList<AgentStreamEvent>& events) override;
  AgentReply finish() override;

 private:
  struct Tool {
    std::int64_t toolIndex = 0;
    wire::StreamedCall call;
  };
  struct Reasoning {
    bool redacted = false;
    std::string text;
    std::optional<std::string> signature;
    std::optional<std::string> data;
  };
  void readUsage(const nlohmann::json* usage);
  void appendText(std::string_view piece, QList<AgentStreamEvent>& events);

  std::string m_text;
  // The last text delta's text with its escapes undone.
  std::string m_unescaped;
  std::map<std::int64_t, Tool> m_toolsByBlock;
  std::vector<std::int64_t> m_order;
  std::map<std::int64_t, Reasoning> m_reasoningByBlock;
  std::int64_t m_inputTokens = 0;
  std::int64_t m_cacheReadTokens = 0;
  std::int64_t m_cacheWriteTokens = 0;
  std::int64_t m_outputTokens = 0;
  bool m_sawUsage = false;
  std::optional<std::string> m_finishReason;
  bool m_done = false;
  std::optional<std::string> m_failed;
};

}  // namespace WendriftAI
