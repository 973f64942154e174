#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "WendriftAI/SystemAction.h"

namespace WendriftAI {

// Who an item speaks for; stored as "user", "assistant", "tool".
enum class ChatRole { user, assistant, tool };
// What an item is; stored as "text", "toolCall", "toolResult", "system".
enum class ChatItemKind { text, toolCall, toolResult, system };

QString rawValue(ChatRole role);
// The role whose word is exactly `text`; none otherwise.
std::optional<ChatRole> chatRoleFromRawValue(const QString& text);
QString rawValue(ChatItemKind kind);
// The kind whose word is exactly `text`; none otherwise.
std::optional<ChatItemKind> chatItemKindFromRawValue(const QString& text);

// One item of a chat's transcript.
struct ChatMessage {
  QString id;
  QString chatID;
  ChatRole role = ChatRole::user;
  QString text;
  QDateTime createdAt;
  ChatItemKind kind = ChatItemKind::text;
  // For tool calls and results: the provider's call id, the tool's name, the arguments as JSON.
  std::optional<QString> toolCallID;
  std::optional<QString> toolName;
  std::optional<QString> toolArgs;
  // The error notice of a failed reply.
  bool failed = false;
  // The reply was stopped by the user; not stored.
  bool stopped = false;
  // The provider's opaque reasoning details of an assistant reply.
  std::optional<QString> reasoningDetails;
  // The buttons of a system notice.
  std::optional<QList<SystemAction>> systemActions;
  // The action chosen (or applied in its place); none while the notice is unresolved.
  std::optional<QString> resolvedAction;
  // The action applied to an unresolved notice when the user writes instead of choosing.
  std::optional<QString> onUserInput;
  // Shown but never stored.
  bool transient = false;

  // For a system notice whose resolvedAction and systemActions are both set: the injected text of
  // the first action whose `action` equals resolvedAction; otherwise none.
  std::optional<QString> resolvedInjectedText() const;

  bool operator==(const ChatMessage&) const = default;
};

}  // namespace WendriftAI
