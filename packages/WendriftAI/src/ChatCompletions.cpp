#include "WendriftAI/ChatCompletions.h"

#include "WendriftAI/AIError.h"
#include "WendriftAI/ToolSchema.h"
#include "WendriftAI/WireFormatParts.h"

namespace WendriftAI {

using namespace wire;

std::vector<json> DeepSeekAdapter::messages(const AgentMessage& message) {
  switch (message.kind) {
    case AgentMessage::Kind::user:
      return {{{"role", "user"}, {"content", utf8(message.text)}}};
    case AgentMessage::Kind::assistant: {
      json object{{"role", "assistant"}, {"content", utf8(message.text)}};
      if (!message.toolCalls.isEmpty()) {
        json calls = json::array();
        for (const ToolCall& call : message.toolCalls)
          calls.push_back({{"id", utf8(call.id)},
                           {"type", "function"},
                           {"function", {{"name", utf8(call.name)}, {"arguments", utf8(call.argumentsJSON)}}}});
        object["tool_calls"] = std::move(calls);
      }
      if (message.reasoningDetails) {
        json details = json::parse(utf8(*message.reasoningDetails), nullptr, false);
        if (!details.is_discarded() && (details.is_array() || details.is_object()))
          object["reasoning_details"] = std::move(details);
      }
      return {std::move(object)};
    }
    case AgentMessage::Kind::toolResults: {
      std::vector<json> results;
      for (const ToolResult& result : message.results)
        results.push_back({{"role", "tool"}, {"tool_call_id", utf8(result.id)}, {"content", utf8(result.content)}});
      return results;
    }
  }
  return {};
}

std::string DeepSeekAdapter::reasoningText(const json& message) {
  const json* details = member(message, "reasoning_details");
  if (!details) return {};
  if (!isArrayOfObjects(*details)) return {};
  std::string text;
  for (const json& entry : *details) {
    const std::string* type = stringMember(entry, "type");
    const std::string* format = stringMember(entry, "format");
    const std::string* piece = stringMember(entry, "text");
    if (type && *type == "reasoning.text" && format && *format == "deepseek" && piece) text += *piece;
  }
  return text;
}

void DeepSeekAdapter::applyReasoningContent(std::vector<json>& messages) {
  auto isAssistant = [](const json& message) {
    const std::string* role = stringMember(message, "role");
    return role && *role == "assistant";
  };
  const bool replay = std::any_of(messages.begin(), messages.end(), [&](const json& message) {
    return isAssistant(message) && !reasoningText(message).empty();
  });
  for (json& message : messages) {
    if (replay && isAssistant(message)) message["reasoning_content"] = reasoningText(message);
    message.erase("reasoning_details");
  }
}

json DeepSeekAdapter::toolDefinitions(const QList<ToolSpec>& tools) {
  json definitions = json::array();
  for (const ToolSpec& tool : tools)
    definitions.push_back({{"type", "function"},
                           {"function",
                            {{"name", utf8(tool.name)},
                             {"description", utf8(tool.description)},
                             {"parameters", normalizedToolSchema(tool.parametersJSON)}}}});
  return definitions;
}

QByteArray DeepSeekAdapter::requestBody(const QString& system, const QList<AgentMessage>& transcript,
                                        const QList<ToolSpec>& tools, const std::optional<ReasoningRequest>& reasoning,
                                        std::optional<std::int64_t> maxOutput, TranscriptEncodeCache* cache) const {
  std::vector<json> list;
  if (!system.isEmpty()) list.push_back({{"role", "system"}, {"content", utf8(system)}});
  // The replay edits a copy: the cached rows keep their reasoning for the next request.
  appendTranscript(list, transcript, cache, [](const AgentMessage& message, std::vector<json>& rows) {
    for (json& row : messages(message)) rows.push_back(std::move(row));
  });
  applyReasoningContent(list);

  json body{{"model", utf8(m_model)},
            {"messages", std::move(list)},
            {"stream", true},
            {"stream_options", {{"include_usage", true}}}};
  if (!tools.isEmpty()) body["tools"] = toolDefinitions(tools);
  if (reasoning && reasoning->enabled.value_or(false)) {
    body["thinking"] = {{"type", "enabled"}};
    body["reasoning_effort"] = reasoning->effort ? utf8(*reasoning->effort) : std::string("high");
  } else {
    body["thinking"] = {{"type", "disabled"}};
  }
  if (maxOutput) body["max_tokens"] = *maxOutput;
  return bodyBytes(body);
}

std::unique_ptr<ProviderResponseParsing> DeepSeekAdapter::makeParser() const {
  return std::make_unique<DeepSeekResponseParser>();
}

void DeepSeekResponseParser::consume(std::string_view line, QList<AgentStreamEvent>& events) {
  const std::optional<std::string_view> payload = spaceTrimmedEventData(line);
  if (!payload || payload->empty()) return;
  if (*payload == "[DONE]") {
    m_sawDone = true;
    return;
  }
  const json chunk = json::parse(*payload, nullptr, false);
  if (!chunk.is_object()) return;
  if (std::optional<std::int64_t> usage = chatCompletionsUsage(member(chunk, "usage"))) m_usage = usage;
  const json* choices = member(chunk, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return;
  if (!std::all_of(choices->begin(), choices->end(), [](const json& c) { return c.is_object(); })) return;
  const json& choice = choices->front();
  if (const std::string* reason = stringMember(choice, "finish_reason")) m_finishReason = *reason;
  const json* delta = member(choice, "delta");
  if (!delta || !delta->is_object()) return;
  for (const char* key : {"content", "refusal"}) {
    const std::string* piece = stringMember(*delta, key);
    if (!piece || piece->empty()) continue;
    m_text += *piece;
    events.append(AgentStreamEvent::textEvent(QString::fromStdString(*piece)));
  }
  if (const std::string* piece = stringMember(*delta, "reasoning_content")) m_reasoning += *piece;
  const json* calls = member(*delta, "tool_calls");
  if (!calls || !calls->is_array() ||
      !std::all_of(calls->begin(), calls->end(), [](const json& c) { return c.is_object(); }))
    return;
  for (const json& entry : *calls) {
    std::int64_t index = 0;
    if (const json* given = member(entry, "index"); given && given->is_number_integer()) {
      index = given->get<std::int64_t>();
    } else if (entry.contains("id")) {
      index = m_order.empty() ? 0 : *std::max_element(m_order.begin(), m_order.end()) + 1;
    } else {
      index = m_order.empty() ? 0 : m_order.back();
    }
    auto [call, added] = m_callsByIndex.try_emplace(index);
    if (added) m_order.push_back(index);
    if (const std::string* id = stringMember(entry, "id")) call->second.id = *id;
    if (const json* function = member(entry, "function"); function && function->is_object()) {
      if (const std::string* name = stringMember(*function, "name")) call->second.name += *name;
      if (const std::string* args = stringMember(*function, "arguments")) call->second.args += *args;
    }
  }
}

AgentReply DeepSeekResponseParser::finish() {
  if (m_finishReason == "content_filter") throw AIError::of(AIError::Kind::contentFiltered);
  if (!m_finishReason && !m_sawDone) throw AIError::of(AIError::Kind::truncated);
  AgentReply reply;
  reply.truncated = m_finishReason == "length";
  std::vector<const StreamedCall*> calls;
  for (std::int64_t index : m_order) calls.push_back(&m_callsByIndex.at(index));
  reply.toolCalls = finishedToolCalls(calls, reply.truncated);
  reply.text = QString::fromStdString(m_text);
  reply.usage = m_usage;
  if (!m_reasoning.empty())
    reply.reasoningDetails = reasoningDetailsText(
        json::array({{{"type", "reasoning.text"}, {"text", m_reasoning}, {"format", "deepseek"}, {"index", 0}}}));
  return reply;
}

}  // namespace WendriftAI
