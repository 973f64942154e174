#include "store/ChatRow.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

namespace {
std::optional<QString> clipped(qsizetype limit, const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return WendriftKit::clippedToUTF16Count(limit, *text);
}
}  // namespace

ChatRow ChatRow::make(const WendriftAI::Chat& chat) {
  ChatRow row;
  row.id = chat.id;
  row.tabID = chat.tabID;
  row.title = WendriftKit::clippedToUTF16Count(kTitleLimit, chat.title);
  row.icon = chat.icon;
  row.modelID = clipped(kModelIDLimit, chat.modelID);
  row.contextTokens = chat.contextTokens;
  row.createdAt = chat.createdAt;
  row.updatedAt = chat.updatedAt;
  if (chat.reasoning) row.reasoning = clipped(kReasoningLimit, chat.reasoning->encoded());
  return row;
}

WendriftAI::Chat ChatRow::chat() const {
  return WendriftAI::Chat{id,
                          tabID,
                          title,
                          icon,
                          modelID,
                          WendriftAI::ChatReasoning::fromEncoded(reasoning),
                          contextTokens,
                          createdAt,
                          updatedAt};
}

}  // namespace Wendrift
