#include "WendriftAI/ChatMessage.h"

#include <WendriftKit/EnumWords.h>

#include "WendriftAI/AITexts.h"
#include "WendriftAI/Chat.h"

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

std::optional<QString> ChatMessage::resolvedInjectedText() const {
  if (kind != ChatItemKind::system || !resolvedAction || !systemActions) return std::nullopt;
  for (const SystemAction& candidate : *systemActions) {
    if (candidate.action == *resolvedAction) return candidate.injectedText;
  }
  return std::nullopt;
}

QString Chat::defaultTitle() { return Texts::aiText(Texts::kNewChat); }

}  // namespace WendriftAI
