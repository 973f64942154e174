#include "WendriftAI/OpenAIResponses.h"

#include "WendriftAI/AIError.h"
#include "WendriftAI/AITexts.h"
#include "WendriftAI/ToolSchema.h"

namespace WendriftAI {

using namespace wire;

std::vector<json> OpenAIResponsesAdapter::reasoningInputItems(const std::optional<QString>& details) {
  std::vector<json> items;
  const std::optional<json> entries = reasoningItems(details);
  if (!entries) return items;
  for (const json& entry : *entries) {
    const std::string* format = stringMember(entry, "format");
    const std::string* type = stringMember(entry, "type");
    const std::string* data = stringMember(entry, "data");
    if (!format || *format != "openai" || !type || *type != "reasoning.encrypted" || !data) continue;
    json item{{"type", "reasoning"}, {"encrypted_content", *data}, {"summary", json::array()}};
    if (const std::string* id = stringMember(entry, "id")) item["id"] = *id;
    items.push_back(std::move(item));
  }
  return items;
}

void OpenAIResponsesAdapter::inputItems(const AgentMessage& entry, std::vector<json>& items) {
  switch (entry.kind) {
    case AgentMessage::Kind::user:
      items.push_back(json{{"role", "user"}, {"content", utf8(entry.text)}});
      return;
    case AgentMessage::Kind::assistant:
      for (json& item : reasoningInputItems(entry.reasoningDetails)) items.push_back(std::move(item));
      if (entry.toolCalls.isEmpty() || !entry.text.isEmpty())
        items.push_back(json{{"role", "assistant"}, {"content", utf8(entry.text)}});
      for (const ToolCall& call : entry.toolCalls)
        items.push_back(json{{"type", "function_call"},
                             {"call_id", utf8(call.id)},
                             {"name", utf8(call.name)},
                             {"arguments", call.argumentsJSON.isEmpty() ? std::string("{}") : utf8(call.argumentsJSON)}});
      return;
    case AgentMessage::Kind::toolResults:
      for (const ToolResult& result : entry.results)
        items.push_back(
            json{{"type", "function_call_output"}, {"call_id", utf8(result.id)}, {"output", utf8(result.content)}});
      return;
  }
}

json OpenAIResponsesAdapter::toolDefinitions(const QList<ToolSpec>& tools) {
  json definitions = json::array();
  for (const ToolSpec& tool : tools)
    definitions.push_back(json{{"type", "function"},
                               {"name", utf8(tool.name)},
                               {"description", utf8(tool.description)},
                               {"parameters", normalizedToolSchema(tool.parametersJSON)},
                               {"strict", true}});
  return definitions;
}

QByteArray OpenAIResponsesAdapter::requestBody(const QString& system, const QList<AgentMessage>& transcript,
                                               const QList<ToolSpec>& tools,
                                               const std::optional<ReasoningRequest>& reasoning,
                                               std::optional<std::int64_t> maxOutput,
                                               TranscriptEncodeCache* cache) const {
  std::vector<json> input;
  if (!system.isEmpty()) input.push_back(json{{"role", "system"}, {"content", utf8(system)}});
  appendTranscript(input, transcript, cache, &OpenAIResponsesAdapter::inputItems);

  json body{{"model", utf8(m_model)},
            {"input", json(std::move(input))},
            {"stream", true},
            {"include", json::array({"reasoning.encrypted_content"})},
            {"store", false}};
  if (reasoning) {
    if (reasoning->system.value_or(false))
      body["reasoning"] = json{{"effort", "none"}};
    else
      body["reasoning"] =
          json{{"effort", reasoning->effort ? utf8(*reasoning->effort) : std::string("medium")}, {"summary", "auto"}};
  }
  if (!tools.isEmpty()) body["tools"] = toolDefinitions(tools);
  if (maxOutput) body["max_output_tokens"] = *maxOutput;
  return bodyBytes(body);
}

std::unique_ptr<ProviderResponseParsing> OpenAIResponsesAdapter::makeParser() const {
  return std::make_unique<OpenAIResponsesParser>();
}

json OpenAIResponsesParser::reasoningDetail(std::int64_t index, const std::optional<std::string>& id,
                                            const std::string& data) {
  json detail{{"type", "reasoning.encrypted"}, {"data", data}, {"format", "openai"}, {"index", index}};
  if (id) detail["id"] = *id;
  return detail;
}

void OpenAIResponsesParser::readEnd(const std::string& type, const json& event) {
  const json* response = objectMember(event, "response");
  if (const json* usage = response ? objectMember(*response, "usage") : nullptr) {
    const std::optional<std::int64_t> total = integerMember(*usage, "total_tokens");
    m_usage = total ? *total
                    : integerMember(*usage, "input_tokens").value_or(0) + integerMember(*usage, "output_tokens").value_or(0);
  }
  const std::string* status = response ? stringMember(*response, "status") : nullptr;
  if (type == "response.incomplete" || (status && *status == "incomplete")) {
    const json* details = response ? objectMember(*response, "incomplete_details") : nullptr;
    const std::string* reason = details ? stringMember(*details, "reason") : nullptr;
    m_finishReason = reason && *reason == "content_filter" ? "content_filter" : "length";
  } else {
    m_finishReason = m_order.empty() ? "stop" : "tool_calls";
  }
  m_done = true;
}

// A provider may send a call's arguments only whole, in the finishing events, with no delta
// before; where deltas came too, the whole text is the one the model meant. An empty whole text
// says nothing and leaves what the deltas built.
void OpenAIResponsesParser::takeFinalArguments(const std::string& itemID, const std::string& arguments) {
  if (arguments.empty()) return;
  if (auto call = m_toolsByItem.find(itemID); call != m_toolsByItem.end()) call->second.args = arguments;
}

void OpenAIResponsesParser::consume(std::string_view line, QList<AgentStreamEvent>& events) {
  const std::optional<std::string_view> payload = spaceTrimmedEventData(line);
  if (!payload || payload->empty() || *payload == "[DONE]") return;
  const json event = json::parse(*payload, nullptr, false);
  const std::string* type = stringMember(event, "type");
  if (!type) return;

  if (*type == "response.output_text.delta" || *type == "response.refusal.delta") {
    const std::string* piece = stringMember(event, "delta");
    if (!piece || piece->empty()) return;
    m_text += *piece;
    events.append(AgentStreamEvent::textEvent(QString::fromStdString(*piece)));
  } else if (*type == "response.output_item.added") {
    const json* item = objectMember(event, "item");
    const std::string* kind = item ? stringMember(*item, "type") : nullptr;
    const std::string* id = item ? stringMember(*item, "id") : nullptr;
    if (!kind || *kind != "function_call" || !id) return;
    const std::string* callID = stringMember(*item, "call_id");
    const std::string* name = stringMember(*item, "name");
    // An item announced twice is one call, not two calls with one id.
    if (!m_toolsByItem.contains(*id)) m_order.push_back(*id);
    m_toolsByItem[*id] = StreamedCall{callID ? *callID : std::string(), name ? *name : std::string(), {}};
  } else if (*type == "response.function_call_arguments.delta") {
    const std::string* id = stringMember(event, "item_id");
    const std::string* piece = stringMember(event, "delta");
    if (!id || !piece) return;
    if (auto call = m_toolsByItem.find(*id); call != m_toolsByItem.end()) call->second.args += *piece;
  } else if (*type == "response.function_call_arguments.done") {
    const std::string* id = stringMember(event, "item_id");
    const std::string* arguments = stringMember(event, "arguments");
    if (id && arguments) takeFinalArguments(*id, *arguments);
  } else if (*type == "response.output_item.done") {
    const json* item = objectMember(event, "item");
    const std::string* kind = item ? stringMember(*item, "type") : nullptr;
    if (kind && *kind == "function_call") {
      const std::string* id = stringMember(*item, "id");
      const std::string* arguments = stringMember(*item, "arguments");
      if (id && arguments) takeFinalArguments(*id, *arguments);
      return;
    }
    const std::string* data = item ? stringMember(*item, "encrypted_content") : nullptr;
    if (!kind || *kind != "reasoning" || !data || data->empty()) return;
    const std::string* id = stringMember(*item, "id");
    m_reasoningItems.push_back(ReasoningItem{id ? std::optional(*id) : std::nullopt, *data});
  } else if (*type == "response.completed" || *type == "response.incomplete") {
    readEnd(*type, event);
  } else if (*type == "response.failed") {
    const json* response = objectMember(event, "response");
    const json* error = response ? objectMember(*response, "error") : nullptr;
    const std::string* message = error ? stringMember(*error, "message") : nullptr;
    m_failed = message ? *message : std::string(Texts::kResponseFailed);
    m_done = true;
  } else if (*type == "error") {
    const std::string* message = stringMember(event, "message");
    m_failed = message ? *message : std::string(Texts::kStreamErrorEvent);
    m_done = true;
  }
}

AgentReply OpenAIResponsesParser::finish() {
  if (m_failed) throw AIError::http(QString::fromStdString(*m_failed));
  if (m_finishReason == "content_filter") throw AIError::of(AIError::Kind::contentFiltered);
  if (!m_finishReason && !m_done) throw AIError::of(AIError::Kind::truncated);
  AgentReply reply;
  reply.truncated = m_finishReason == "length";
  std::vector<const StreamedCall*> calls;
  for (const std::string& id : m_order) calls.push_back(&m_toolsByItem.at(id));
  reply.toolCalls = finishedToolCalls(calls, reply.truncated);
  reply.text = QString::fromStdString(m_text);
  reply.usage = m_usage;
  json details = json::array();
  for (std::size_t i = 0; i < m_reasoningItems.size(); ++i)
    details.push_back(reasoningDetail(std::int64_t(i), m_reasoningItems[i].id, m_reasoningItems[i].data));
  reply.reasoningDetails = reasoningDetailsText(details);
  return reply;
}

}  // namespace WendriftAI
