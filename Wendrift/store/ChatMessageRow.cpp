#include "store/ChatMessageRow.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

using WendriftAI::ChatItemKind;
using WendriftAI::ChatMessage;
using WendriftAI::ChatRole;
using WendriftAI::SystemAction;

ChatMessageRow ChatMessageRow::make(const ChatMessage& message) {
  ChatMessageRow row;
  row.id = message.id;
  row.chatID = message.chatID;
  row.role = rawValue(message.role);
  row.text = WendriftKit::clippedToUTF16Count(kTextLimit, message.text);
  row.createdAt = message.createdAt;
  row.kind = rawValue(message.kind);
  row.toolCallID = message.toolCallID;
  row.toolName = message.toolName;
  row.toolArgs = message.toolArgs;
  row.failed = message.failed;
  row.reasoningDetails = message.reasoningDetails;
  if (message.systemActions) row.systemActions = SystemAction::encodeList(*message.systemActions);
  row.resolvedAction = message.resolvedAction;
  row.onUserInput = message.onUserInput;
  return row;
}

ChatMessage ChatMessageRow::message() const {
  ChatMessage message;
  message.id = id;
  message.chatID = chatID;
  message.role = WendriftAI::chatRoleFromRawValue(role).value_or(ChatRole::assistant);
  message.text = text;
  message.createdAt = createdAt;
  message.kind = WendriftAI::chatItemKindFromRawValue(kind).value_or(ChatItemKind::text);
  message.toolCallID = toolCallID;
  message.toolName = toolName;
  message.toolArgs = toolArgs;
  message.failed = failed;
  message.reasoningDetails = reasoningDetails;
  message.systemActions = SystemAction::decodeList(systemActions);
  message.resolvedAction = resolvedAction;
  message.onUserInput = onUserInput;
  return message;
}

}  // namespace Wendrift
