#include "WendriftAI/ChatMessage.h"

#include <WendriftKit/EnumWords.h>

namespace WendriftAI {

namespace {
constexpr std::array<const char*, 3> kRoleWords = {"user", "assistant", "tool"};
constexpr std::array<const char*, 4> kKindWords = {"text", "toolCall", "toolResult", "system"};
}  // namespace

QString rawValue(ChatRole role) {
  return WendriftKit::enumWord(kRoleWords, role);
}

std::optional<ChatRole> chatRoleFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<ChatRole>(kRoleWords, text);
}

QString rawValue(ChatItemKind kind) {
  return WendriftKit::enumWord(kKindWords, kind);
}

std::optional<ChatItemKind> chatItemKindFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<ChatItemKind>(kKindWords, text);
}

}  // namespace WendriftAI
