#include "WendriftAI/AnthropicMessages.h"

#include <algorithm>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AITexts.h"
#include "WendriftAI/SSELineSplitter.h"
#include "WendriftAI/ToolSchema.h"

namespace WendriftAI {

using namespace wire;

namespace {

json ephemeralMark() { return json{{"type", "ephemeral"}}; }

bool isThinkingBlock(const json& block) {
  const std::string* type = stringMember(block, "type");
  return type && (*type == "thinking" || *type == "redacted_thinking");
}

// The text of the line a streamed reply is nearly all made of, as the provider writes it:
// {"type":"content_block_delta","index":N,"delta":{"type":"text_delta","text":"…"}}. Read
// without building its document, whose nodes cost more than the reading itself. Any other spelling
// (spacing, more members, a \u escape, a control character, ill-formed UTF-8) gives nothing and is
// left to the full parse, which then decides as for every other line. The text is a view into
// `payload`, or into `scratch` when it had escapes.
std::optional<std::string_view> compactTextDelta(std::string_view payload, std::string& scratch) {
  constexpr std::string_view kHead = R"({"type":"content_block_delta","index":)";
  constexpr std::string_view kDelta = R"(,"delta":{"type":"text_delta","text":")";
  constexpr std::string_view kTail = R"("}})";
  if (!payload.starts_with(kHead)) return std::nullopt;
  payload.remove_prefix(kHead.size());
  std::size_t digits = 0;
  while (digits < payload.size() && payload[digits] >= '0' && payload[digits] <= '9') ++digits;
  // JSON allows no leading zero; a long number may not be an integer to the parser.
  if (digits == 0 || digits > 18 || (digits > 1 && payload[0] == '0')) return std::nullopt;
  payload.remove_prefix(digits);
  if (!payload.starts_with(kDelta) || !payload.ends_with(kTail)) return std::nullopt;
  payload.remove_prefix(kDelta.size());
  payload.remove_suffix(kTail.size());

  bool escaped = false;
  for (std::size_t at = 0; at < payload.size(); ++at) {
    const auto byte = static_cast<unsigned char>(payload[at]);
    // An unescaped quote ends the text before the tail: more follows it.
    if (byte == '"' || byte < 0x20) return std::nullopt;
    if (byte != '\\') continue;
    if (++at == payload.size() || std::string_view(R"("\/bfnrt)").find(payload[at]) == std::string_view::npos)
      return std::nullopt;
    escaped = true;
  }
  // Escapes are ASCII: the text is well-formed exactly when its written bytes are.
  if (!isWellFormedUTF8(payload)) return std::nullopt;
  if (!escaped) return payload;
  scratch.clear();
  for (std::size_t at = 0; at < payload.size(); ++at) {
    if (payload[at] != '\\') {
      scratch += payload[at];
      continue;
    }
    switch (payload[++at]) {
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      default: scratch += payload[at]; break;
    }
  }
  return scratch;
}

}  // namespace

json AnthropicAdapter::reasoningBlocks(const std::optional<QString>& details) {
  json blocks = json::array();
  const std::optional<json> items = reasoningItems(details);
  if (!items) return blocks;
  for (const json& item : *items) {
    const std::string* format = stringMember(item, "format");
    const std::string* type = stringMember(item, "type");
    if (!format || *format != "anthropic" || !type) continue;
    if (*type == "reasoning.encrypted") {
      if (const std::string* data = stringMember(item, "data"); data && !data->empty())
        blocks.push_back(json{{"type", "redacted_thinking"}, {"data", *data}});
    } else if (*type == "reasoning.text") {
      const std::string* signature = stringMember(item, "signature");
      if (!signature || signature->empty()) continue;
      const std::string* text = stringMember(item, "text");
      blocks.push_back(json{{"type", "thinking"}, {"thinking", text ? *text : std::string()}, {"signature", *signature}});
    }
  }
  return blocks;
}

std::optional<json> AnthropicAdapter::message(const AgentMessage& entry) {
  switch (entry.kind) {
    case AgentMessage::Kind::user:
      return json{{"role", "user"}, {"content", json::array({json{{"type", "text"}, {"text", utf8(entry.text)}}})}};
    case AgentMessage::Kind::assistant: {
      json blocks = reasoningBlocks(entry.reasoningDetails);
      if (!entry.text.isEmpty()) blocks.push_back(json{{"type", "text"}, {"text", utf8(entry.text)}});
      for (const ToolCall& call : entry.toolCalls) {
        if (call.id.isEmpty() || call.name.isEmpty()) continue;
        json input = json::parse(utf8(call.argumentsJSON), nullptr, false);
        if (!input.is_object() && !input.is_array()) input = json::object();
        blocks.push_back(
            json{{"type", "tool_use"}, {"id", utf8(call.id)}, {"name", utf8(call.name)}, {"input", std::move(input)}});
      }
      if (blocks.empty()) return std::nullopt;
      return json{{"role", "assistant"}, {"content", std::move(blocks)}};
    }
    case AgentMessage::Kind::toolResults: {
      if (entry.results.isEmpty()) return std::nullopt;
      json blocks = json::array();
      for (const ToolResult& result : entry.results)
        blocks.push_back(
            json{{"type", "tool_result"}, {"tool_use_id", utf8(result.id)}, {"content", utf8(result.content)}});
      return json{{"role", "user"}, {"content", std::move(blocks)}};
    }
  }
  return std::nullopt;
}

std::string AnthropicAdapter::messagesText(const std::vector<json>& rows) {
  // One message of the request: its role and the blocks of the rows joined into it.
  struct Turn {
    bool user = false;
    std::vector<const json*> blocks;
  };
  std::vector<Turn> turns;
  turns.reserve(rows.size());
  for (const json& row : rows) {
    const std::string* role = stringMember(row, "role");
    const json* content = member(row, "content");
    if (!role || !content || !isArrayOfObjects(*content)) continue;
    const bool user = *role == "user";
    if (!user || turns.empty() || !turns.back().user) turns.push_back(Turn{user, {}});
    for (const json& block : *content) turns.back().blocks.push_back(&block);
  }

  std::vector<const json*> marked;
  if (turns.size() >= 2) {
    constexpr int kBlocksBetweenMarks = 15;
    constexpr std::size_t kMaxMarks = 3;
    int sinceMark = kBlocksBetweenMarks;
    for (auto turn = turns.rbegin(); turn != turns.rend() && marked.size() < kMaxMarks; ++turn) {
      for (auto block = turn->blocks.rbegin(); block != turn->blocks.rend() && marked.size() < kMaxMarks; ++block) {
        if (isThinkingBlock(**block) || sinceMark < kBlocksBetweenMarks) {
          ++sinceMark;
          continue;
        }
        marked.push_back(*block);
        sinceMark = 0;
      }
    }
  }

  // Keys in order: "content" before "role"; inside a block "cache_control" takes its sorted place.
  std::string text = "[";
  for (const Turn& turn : turns) {
    if (text.size() > 1) text += ',';
    text += R"({"content":[)";
    for (std::size_t i = 0; i < turn.blocks.size(); ++i) {
      if (i > 0) text += ',';
      const json* block = turn.blocks[i];
      if (std::find(marked.begin(), marked.end(), block) == marked.end()) {
        text += block->dump();
      } else {
        json withMark = *block;
        withMark["cache_control"] = ephemeralMark();
        text += withMark.dump();
      }
    }
    text += turn.user ? R"(],"role":"user"})" : R"(],"role":"assistant"})";
  }
  text += ']';
  return text;
}

QByteArray AnthropicAdapter::requestBody(const QString& system, const QList<AgentMessage>& transcript,
                                         const QList<ToolSpec>& tools, const std::optional<ReasoningRequest>& reasoning,
                                         std::optional<std::int64_t> maxOutput, TranscriptEncodeCache* cache) const {
  std::vector<json> scratch;
  const std::vector<json>& rows =
      encodedTranscript(transcript, cache, scratch, [](const AgentMessage& entry, std::vector<json>& out) {
        if (std::optional<json> encoded = message(entry)) out.push_back(std::move(*encoded));
      });

  json rest{{"model", utf8(m_model)}, {"stream", true}};
  if (!system.isEmpty())
    rest["system"] = json::array({json{{"type", "text"}, {"text", utf8(system)}, {"cache_control", ephemeralMark()}}});
  if (!tools.isEmpty()) {
    json definitions = json::array();
    for (const ToolSpec& tool : tools)
      definitions.push_back(json{{"name", utf8(tool.name)},
                                 {"description", utf8(tool.description)},
                                 {"input_schema", normalizedToolSchema(tool.parametersJSON)}});
    rest["tools"] = std::move(definitions);
  }
  if (reasoning) {
    if (reasoning->system.value_or(false) || !reasoning->enabled.value_or(true)) {
      rest["thinking"] = json{{"type", "disabled"}};
    } else {
      rest["thinking"] = json{{"type", "adaptive"}};
      rest["output_config"] = json{{"effort", reasoning->effort ? utf8(*reasoning->effort) : std::string("high")}};
    }
  }
  // The two keys that sort first are written ahead of the others, so the messages (the bulk of
  // the body) go out straight from the rows, never copied into a tree of their own.
  const std::int64_t maxTokens = maxOutput && *maxOutput >= 1 ? *maxOutput : kDefaultMaxTokens;
  std::string body = R"({"max_tokens":)" + std::to_string(maxTokens) + R"(,"messages":)" + messagesText(rows) + ',';
  body += std::string_view(rest.dump()).substr(1);
  return QByteArray(body.data(), qsizetype(body.size()));
}

std::unique_ptr<ProviderResponseParsing> AnthropicAdapter::makeParser() const {
  return std::make_unique<AnthropicResponseParser>();
}

void AnthropicResponseParser::readUsage(const json* usage) {
  if (!usage) return;
  const std::pair<const char*, std::int64_t*> counters[] = {{"input_tokens", &m_inputTokens},
                                                            {"output_tokens", &m_outputTokens},
                                                            {"cache_read_input_tokens", &m_cacheReadTokens},
                                                            {"cache_creation_input_tokens", &m_cacheWriteTokens}};
  for (const auto& [key, counter] : counters) {
    const std::optional<std::int64_t> count = integerMember(*usage, key);
    if (!count) continue;
    // Counters only grow: the cumulative count of "message_delta" replaces the small opening one.
    *counter = std::max(*counter, *count);
    m_sawUsage = true;
  }
}

void AnthropicResponseParser::appendText(std::string_view piece, QList<AgentStreamEvent>& events) {
  if (piece.empty()) return;
  m_text += piece;
  events.append(AgentStreamEvent::textEvent(QString::fromUtf8(piece.data(), qsizetype(piece.size()))));
}

void AnthropicResponseParser::consume(std::string_view line, QList<AgentStreamEvent>& events) {
  const std::optional<std::string_view> payload = trimmedEventData(line);
  if (!payload || payload->empty()) return;
  if (const std::optional<std::string_view> text = compactTextDelta(*payload, m_unescaped)) {
    appendText(*text, events);
    return;
  }
  const json event = json::parse(*payload, nullptr, false);
  const std::string* type = stringMember(event, "type");
  if (!type) return;
  const std::int64_t index = integerMember(event, "index").value_or(0);

  if (*type == "message_start") {
    if (const json* message = objectMember(event, "message")) readUsage(objectMember(*message, "usage"));
  } else if (*type == "content_block_start") {
    const json* block = objectMember(event, "content_block");
    const std::string* kind = block ? stringMember(*block, "type") : nullptr;
    if (!kind) return;
    if (*kind == "tool_use") {
      const auto calls = std::int64_t(m_order.size());
      const std::string* id = stringMember(*block, "id");
      const std::string* name = stringMember(*block, "name");
      const bool restarted = m_toolsByBlock.contains(index);
      m_toolsByBlock[index] = Tool{calls, {id ? *id : "call_" + std::to_string(calls), name ? *name : std::string(), {}}};
      // A block started twice is one call, not two calls with one id.
      if (!restarted) m_order.push_back(index);
    } else if (*kind == "thinking") {
      const std::string* thinking = stringMember(*block, "thinking");
      const std::string* signature = stringMember(*block, "signature");
      m_reasoningByBlock[index] = Reasoning{false, thinking ? *thinking : std::string(),
                                            signature ? std::optional(*signature) : std::nullopt, std::nullopt};
    } else if (*kind == "redacted_thinking") {
      const std::string* data = stringMember(*block, "data");
      m_reasoningByBlock[index] = Reasoning{true, {}, std::nullopt, data ? *data : std::string()};
    }
  } else if (*type == "content_block_delta") {
    const json* delta = objectMember(event, "delta");
    const std::string* kind = delta ? stringMember(*delta, "type") : nullptr;
    if (!kind) return;
    auto thinking = [&]() -> Reasoning* {
      auto found = m_reasoningByBlock.find(index);
      return found == m_reasoningByBlock.end() || found->second.redacted ? nullptr : &found->second;
    };
    if (*kind == "text_delta") {
      if (const std::string* piece = stringMember(*delta, "text")) appendText(*piece, events);
    } else if (*kind == "input_json_delta") {
      const std::string* piece = stringMember(*delta, "partial_json");
      auto tool = m_toolsByBlock.find(index);
      if (piece && tool != m_toolsByBlock.end()) tool->second.call.args += *piece;
    } else if (*kind == "thinking_delta") {
      const std::string* piece = stringMember(*delta, "thinking");
      if (Reasoning* block = thinking(); piece && block) block->text += *piece;
    } else if (*kind == "signature_delta") {
      const std::string* signature = stringMember(*delta, "signature");
      if (Reasoning* block = thinking(); signature && block) block->signature = *signature;
    }
  } else if (*type == "message_delta") {
    readUsage(objectMember(event, "usage"));
    if (const json* delta = objectMember(event, "delta"))
      if (const std::string* reason = stringMember(*delta, "stop_reason")) m_finishReason = *reason;
  } else if (*type == "message_stop") {
    m_done = true;
  } else if (*type == "error") {
    const json* error = objectMember(event, "error");
    const std::string* message = error ? stringMember(*error, "message") : nullptr;
    m_failed = message ? *message : std::string(Texts::kStreamErrorEvent);
    m_done = true;
  }
}

AgentReply AnthropicResponseParser::finish() {
  if (m_failed) throw AIError::http(QString::fromStdString(*m_failed));
  if (m_finishReason == "refusal") throw AIError::of(AIError::Kind::refused);
  if (!m_finishReason && !m_done) throw AIError::of(AIError::Kind::truncated);
  AgentReply reply;
  reply.truncated = m_finishReason == "max_tokens";
  std::vector<const StreamedCall*> calls;
  for (std::int64_t index : m_order) calls.push_back(&m_toolsByBlock.at(index).call);
  reply.toolCalls = finishedToolCalls(calls, reply.truncated);
  reply.text = QString::fromStdString(m_text);

  json details = json::array();
  for (const auto& [index, block] : m_reasoningByBlock) {
    if (block.redacted) {
      if (block.data && !block.data->empty())
        details.push_back(
            json{{"type", "reasoning.encrypted"}, {"data", *block.data}, {"format", "anthropic"}, {"index", index}});
    } else if (block.signature && !block.signature->empty()) {
      details.push_back(json{{"type", "reasoning.text"},
                             {"text", block.text},
                             {"signature", *block.signature},
                             {"format", "anthropic"},
                             {"index", index}});
    }
  }
  reply.reasoningDetails = reasoningDetailsText(details);
  if (m_sawUsage) reply.usage = m_inputTokens + m_cacheReadTokens + m_cacheWriteTokens + m_outputTokens;
  return reply;
}

}  // namespace WendriftAI
