#include "WendriftAI/ChatEngine.h"

#include <algorithm>

namespace WendriftAI {

QList<Chat> ChatEngine::chatsForTab(const QString& tabID) const {
  QList<Chat> result;
  for (const Chat& chat : chats.get()) {
    if (chat.tabID == tabID) result.append(chat);
  }
  std::stable_sort(result.begin(), result.end(), [](const Chat& a, const Chat& b) { return a.updatedAt > b.updatedAt; });
  return result;
}

std::optional<Chat> ChatEngine::activeChat(const QString& tabID) const {
  if (const auto id = activeChatByTab->constFind(tabID); id != activeChatByTab->cend()) {
    for (const Chat& chat : chats.get()) {
      if (chat.id == *id) return chat;
    }
  }
  const QList<Chat> ofTab = chatsForTab(tabID);
  if (ofTab.isEmpty()) return std::nullopt;
  return ofTab.first();
}

std::int64_t ChatEngine::messageCount(const QString& chatID) const {
  if (const auto loaded = messagesByChat->constFind(chatID); loaded != messagesByChat->cend()) return loaded->size();
  return messageCountByChat->value(chatID, 0);
}

void ChatEngine::load(const QList<Chat>& loaded, const QHash<QString, std::int64_t>& messageCounts) {
  chats.set(loaded);
  messagesByChat.set({});
  messageCountByChat.set(messageCounts);
  QSet<QString> pending;
  for (auto it = messageCounts.cbegin(); it != messageCounts.cend(); ++it) {
    if (it.value() > 0) pending.insert(it.key());
  }
  contentPendingChats.set(std::move(pending));
}

void ChatEngine::restoreActiveChats(const QHash<QString, QString>& pairs) {
  QSet<QString> known;
  for (const Chat& chat : chats.get()) known.insert(chat.id);
  for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
    if (!known.contains(it.value())) continue;
    activeChatByTab.modify([&](QHash<QString, QString>& active) { active.insert(it.key(), it.value()); });
  }
}

void ChatEngine::didLoadMessages(const QList<ChatMessage>& messages, const QString& chatID) {
  messagesByChat.modify([&](QHash<QString, QList<ChatMessage>>& loaded) { loaded.insert(chatID, messages); });
  messageCountByChat.modify([&](QHash<QString, std::int64_t>& counts) { counts.insert(chatID, messages.size()); });
  contentPendingChats.modify([&](QSet<QString>& pending) { pending.remove(chatID); });
}

}  // namespace WendriftAI
