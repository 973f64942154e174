#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include <WendriftKit/Task.h>

#include "WendriftAI/Chat.h"
#include "WendriftAI/ModelRef.h"
#include "WendriftAI/ReasoningRequest.h"
#include "WendriftAI/ToolCall.h"

namespace WendriftAI {

// What the host hands out for one reply (or one title or hand-off request): where its requests
// go and with what. The engine keeps the secret only in memory, for the running reply.
struct ChatReplyConfig {
  ProviderKind kind = ProviderKind::openai;
  // The endpoint the reply's requests are posted to.
  QString baseURL;
  // The bearer credential sent with every request.
  QString secret;
  // The model name sent with every request.
  QString model;
  // None: no reasoning settings.
  std::optional<ReasoningRequest> reasoning;
  // The output-token cap; none: the provider's default.
  std::optional<std::int64_t> maxOutput;

  bool operator==(const ChatReplyConfig&) const = default;
};

// Everything the chat engine needs from outside, since the engine knows nothing of the
// application: the model and credentials of a reply, the tools offered to a chat and the running
// of its tool calls, the system prompt, the storage of chats and messages and the notifications
// of a finished or failed reply. The application implements it; the engine holds it without
// ownership (the host owns the engine). Every call is on the main thread; no member fails. The
// storage members return nothing and the engine never waits for them: it calls them next to its
// own change of the same record, one call per changed record, in the order of the changes.
class ChatEngineHost {
 public:
  virtual ~ChatEngineHost() = default;

  // ---- Provider and settings reads ----
  // The model of a new chat of a tab without a pending choice; none leaves the chat without one.
  virtual std::optional<ModelRef> defaultModel() const = 0;
  // The configuration of a reply of the chat (the copy taken when it was started), of a title or
  // hand-off request, or a fresh credential during a retry; none refuses it (no usable model).
  virtual WendriftKit::Task<std::optional<ChatReplyConfig>> replyConfig(Chat chat) = 0;
  // The text of the failed assistant message shown when replyConfig gave none.
  virtual QString modelUnavailableMessage() const = 0;

  // ---- Tools ----
  // The tools offered in every request of a reply of the tab's chat, in this order; asked once
  // per reply.
  virtual QList<ToolSpec> toolSpecs(const QString& tabID) const = 0;
  // Runs one tool call of the chat and gives its text result (a failure is text too); it may take
  // as long as the user needs for an approval or a review.
  virtual WendriftKit::Task<QString> runTool(ToolCall call, QString tabID, QString chatID) = 0;
  // True while the chat waits for the user (an approval, a suggestion review): switching its tab
  // away then keeps its reply running.
  virtual bool isAwaitingUser(const QString& chatID) const = 0;
  // The system prompt of every request of a reply; `toolsOffered`: toolSpecs gave a non-empty list.
  virtual QString systemPrompt(bool toolsOffered, const std::optional<QString>& tabID) const = 0;

  // ---- Storage ----
  // Stores the chat as it now stands in the engine's chats.
  virtual void chatDidChange(const QString& chatID) = 0;
  // Stores the tab's entry of the engine's active chats.
  virtual void activeChatDidChange(const QString& tabID) = 0;
  // Stores the message as it now stands in the chat's loaded messages.
  virtual void messageDidChange(const QString& messageID, const QString& chatID) = 0;
  // Removes the stored chat.
  virtual void chatDeleted(const QString& chatID) = 0;
  // Removes the stored message.
  virtual void messageDeleted(const QString& messageID) = 0;
  // Removes every stored message of the chat.
  virtual void messagesCleared(const QString& chatID) = 0;

  // ---- Notifications ----
  // A turn ended with a reply (`messageID`: the chat's last message); the host decides whether
  // to show a notification.
  virtual void notifyAssistantReplied(const QString& chatID, const QString& messageID, const QString& tabID,
                                      const QString& title) = 0;
  // A turn ended with a failed, not stopped, assistant message of a chat that was not interrupted.
  virtual void notifyAssistantFailed(const QString& chatID, const QString& messageID, const QString& tabID,
                                     const QString& title) = 0;

  // ---- Commands ----
  // Shows the host's AI account settings (where the user signs in and picks models). A host
  // without such a page may leave it as is: it does nothing.
  virtual void openAISettings() {}
};

}  // namespace WendriftAI
