// Plain messages and engine notices appended outside a reply's streaming.
#include "WendriftAI/ChatEngine.h"
#include "WendriftAI/RecordIdentifier.h"

namespace WendriftAI {

ChatMessage ChatEngine::makeMessage(const QString& chatID, ChatRole role, ChatItemKind kind, const QString& text) const {
  ChatMessage message;
  message.id = uuidV7String();
  message.chatID = chatID;
  message.role = role;
  message.kind = kind;
  message.text = text;
  message.createdAt = now();
  return message;
}

void ChatEngine::storeNewMessage(const ChatMessage& message) {
  messagesByChat.modify([&](auto& all) { all[message.chatID].append(message); });
  if (const int index = chatIndex(message.chatID); index >= 0) {
    chats.modify([&](QList<Chat>& list) { list[index].updatedAt = message.createdAt; });
  }
  m_host->messageDidChange(message.id, message.chatID);
}

void ChatEngine::removeMessages(const QString& chatID, const QString& messageID) {
  if (!messagesByChat->contains(chatID)) return;
  messagesByChat.modify([&](auto& all) {
    all[chatID].removeIf([&](const ChatMessage& message) { return message.id == messageID; });
  });
}

void ChatEngine::appendMessage(ChatRole role, const QString& text, const QString& chatID) {
  if (chatIndex(chatID) < 0) return;
  storeNewMessage(makeMessage(chatID, role, ChatItemKind::text, text));
  m_host->chatDidChange(chatID);
}

QString ChatEngine::appendSystemNotice(const QString& chatID, const QString& text,
                                       std::optional<QList<SystemAction>> actions, std::optional<QString> onUserInput,
                                       bool persist) {
  ChatMessage notice = makeMessage(chatID, ChatRole::assistant, ChatItemKind::system, text);
  notice.systemActions = std::move(actions);
  notice.onUserInput = std::move(onUserInput);
  notice.transient = !persist;
  messagesByChat.modify([&](auto& all) { all[chatID].append(notice); });
  if (const int index = chatIndex(chatID); index >= 0) {
    chats.modify([&](QList<Chat>& list) { list[index].updatedAt = notice.createdAt; });
  }
  if (persist) m_host->messageDidChange(notice.id, chatID);
  return notice.id;
}

void ChatEngine::updateMessage(const QString& messageID, const QString& chatID, const QString& text,
                               const std::optional<QString>& reasoningDetails) {
  const auto list = messagesByChat->constFind(chatID);
  if (list == messagesByChat->cend()) return;
  const auto found = std::find_if(list->cbegin(), list->cend(), [&](const ChatMessage& m) { return m.id == messageID; });
  if (found == list->cend()) return;
  const qsizetype position = found - list->cbegin();
  messagesByChat.modify([&](auto& all) {
    ChatMessage& message = all[chatID][position];
    message.text = text;
    if (reasoningDetails) message.reasoningDetails = reasoningDetails;
  });
}

}  // namespace WendriftAI
