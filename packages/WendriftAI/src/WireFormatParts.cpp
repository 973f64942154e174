#include "WendriftAI/WireFormatParts.h"

#include "WendriftAI/AIError.h"

namespace WendriftAI::wire {

std::optional<json> reasoningItems(const std::optional<QString>& details) {
  if (!details) return std::nullopt;
  json items = json::parse(utf8(*details), nullptr, false);
  if (!isArrayOfObjects(items)) return std::nullopt;
  return items;
}

QByteArray bodyBytes(const json& body) {
  const std::string bytes = body.dump();
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QList<ToolCall> finishedToolCalls(const std::vector<const StreamedCall*>& calls, bool truncated) {
  QList<ToolCall> finished;
  for (const StreamedCall* call : calls) {
    if (call->id.empty() || call->name.empty()) continue;
    const std::string& args = call->args.empty() ? std::string("{}") : call->args;
    if (!json::parse(args, nullptr, false).is_object()) {
      if (truncated) continue;
      throw AIError::of(AIError::Kind::truncated);
    }
    finished.append(ToolCall{QString::fromStdString(call->id), QString::fromStdString(call->name),
                             QString::fromStdString(args)});
  }
  return finished;
}

std::optional<QString> reasoningDetailsText(const json& items) {
  if (items.empty()) return std::nullopt;
  try {
    return QString::fromStdString(items.dump());
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace WendriftAI::wire
