// The chat list: loading and replacing it, a tab's chats and active chat, creating, choosing,
// deleting, resetting and renaming chats, the model and reasoning choices, and the small status
// operations of the reply loop.
#include <WendriftKit/TextUtilities.h>

#include <algorithm>
#include <array>

#include "WendriftAI/AITexts.h"
#include "WendriftAI/ChatEngine.h"
#include "WendriftAI/RecordIdentifier.h"

namespace WendriftAI {

namespace {

const std::array<QString, 9>& chatIcons() {
  static const std::array<QString, 9> icons = {
      QString::fromUtf8("\U0001F4AC"), QString::fromUtf8("\U0001F4CA"), QString::fromUtf8("\U0001F50E"),
      QString::fromUtf8("\U0001F4C8"), QString::fromUtf8("\U0001F5C2"), QString::fromUtf8("\u26A1\uFE0F"),
      QString::fromUtf8("\U0001F4A1"), QString::fromUtf8("\U0001F9EE"), QString::fromUtf8("\U0001FA84")};
  return icons;
}

bool isEmptyReasoning(const ChatReasoning& reasoning) { return !reasoning.enabled && !reasoning.effort; }

}  // namespace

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

void ChatEngine::replaceAfterSync(const QList<Chat>& replaced, const QHash<QString, QList<ChatMessage>>& messages,
                                  const QHash<QString, std::int64_t>& pendingCounts) {
  chats.set(replaced);
  messagesByChat.set(messages);
  QHash<QString, std::int64_t> counts = pendingCounts;
  for (auto it = messages.cbegin(); it != messages.cend(); ++it) counts.insert(it.key(), it.value().size());
  messageCountByChat.set(std::move(counts));
  contentPendingChats.set(QSet<QString>(pendingCounts.keyBegin(), pendingCounts.keyEnd()));
}

void ChatEngine::addRestoredChats(const QList<Chat>& restored, const QHash<QString, QList<ChatMessage>>& messages) {
  chats.modify([&](QList<Chat>& list) { list.append(restored); });
  for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
    messagesByChat.modify([&](auto& all) { all.insert(it.key(), it.value()); });
    messageCountByChat.modify([&](auto& counts) { counts.insert(it.key(), it.value().size()); });
  }
}

void ChatEngine::restoreActiveChats(const QHash<QString, QString>& pairs) {
  for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
    if (chatIndex(it.value()) < 0) continue;
    activeChatByTab.modify([&](QHash<QString, QString>& active) { active.insert(it.key(), it.value()); });
  }
}

void ChatEngine::didLoadMessages(const QList<ChatMessage>& loaded, const QString& chatID) {
  messagesByChat.modify([&](auto& all) { all.insert(chatID, loaded); });
  messageCountByChat.modify([&](auto& counts) { counts.insert(chatID, loaded.size()); });
  contentPendingChats.modify([&](QSet<QString>& pending) { pending.remove(chatID); });
}

std::int64_t ChatEngine::messageCount(const QString& chatID) const {
  if (const auto loaded = messagesByChat->constFind(chatID); loaded != messagesByChat->cend()) return loaded->size();
  return messageCountByChat->value(chatID, 0);
}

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
    if (const int index = chatIndex(*id); index >= 0) return chats->at(index);
  }
  const QList<Chat> ofTab = chatsForTab(tabID);
  if (ofTab.isEmpty()) return std::nullopt;
  return ofTab.first();
}

QHash<QString, ChatMessage> ChatEngine::toolResultsByCallID(const QString& chatID) {
  const QList<ChatMessage> list = messages(chatID);
  const std::optional<QString> lastID = list.isEmpty() ? std::nullopt : std::optional(list.last().id);
  if (const auto memo = m_toolResultCache.constFind(chatID);
      memo != m_toolResultCache.cend() && memo->count == list.size() && memo->lastID == lastID) {
    return memo->map;
  }
  QHash<QString, ChatMessage> map;
  for (const ChatMessage& message : list) {
    if (message.kind == ChatItemKind::toolResult && message.toolCallID && !map.contains(*message.toolCallID)) {
      map.insert(*message.toolCallID, message);
    }
  }
  m_toolResultCache.insert(chatID, ToolResultMemo{list.size(), lastID, map});
  return map;
}

std::optional<RetryStatus> ChatEngine::retryStatus(const QString& chatID) const {
  const auto it = retryStatusByChat->constFind(chatID);
  if (it == retryStatusByChat->cend()) return std::nullopt;
  return *it;
}

QString ChatEngine::liveText(const ChatMessage& message, const QString& chatID) const {
  if (const LiveReply* live = liveReplyByChat.find(chatID); live && live->messageID == message.id) return live->text;
  return message.text;
}

Chat ChatEngine::newChat(const QString& tabID) {
  Chat chat;
  if (const auto pending = pendingChatModelByTab->constFind(tabID); pending != pendingChatModelByTab->cend()) {
    chat.modelID = pending->encoded();
  } else if (const std::optional<ModelRef> model = m_host->defaultModel()) {
    chat.modelID = model->encoded();
  }
  pendingChatModelByTab.modify([&](auto& pending) { pending.remove(tabID); });
  if (const auto pending = pendingChatReasoningByTab->constFind(tabID); pending != pendingChatReasoningByTab->cend()) {
    if (!isEmptyReasoning(*pending)) chat.reasoning = *pending;
    pendingChatReasoningByTab.modify([&](auto& all) { all.remove(tabID); });
  }
  chat.icon = chatIcons()[m_random(chatIcons().size() - 1)];
  chat.id = uuidV7String();
  chat.tabID = tabID;
  chat.title = Chat::defaultTitle();
  chat.createdAt = now();
  chat.updatedAt = now();
  chats.modify([&](QList<Chat>& list) { list.append(chat); });
  interruptOutgoingChat(tabID, chat.id);
  activeChatByTab.modify([&](auto& active) { active.insert(tabID, chat.id); });
  m_host->chatDidChange(chat.id);
  m_host->activeChatDidChange(tabID);
  return chat;
}

void ChatEngine::interruptOutgoingChat(const QString& tabID, const QString& switchingTo) {
  const auto previous = activeChatByTab->constFind(tabID);
  if (previous == activeChatByTab->cend() || *previous == switchingTo) return;
  const QString leaving = *previous;
  if (!streamingChats->contains(leaving) || stoppingChats->contains(leaving)) return;
  if (m_host->isAwaitingUser(leaving)) return;
  cancelReply(leaving);
  interruptedChats.modify([&](QSet<QString>& set) { set.insert(leaving); });
}

void ChatEngine::setActiveChat(const QString& chatID) {
  const int index = chatIndex(chatID);
  if (index < 0) return;
  const QString tabID = chats->at(index).tabID;
  interruptOutgoingChat(tabID, chatID);
  activeChatByTab.modify([&](auto& active) { active.insert(tabID, chatID); });
  m_host->activeChatDidChange(tabID);
}

void ChatEngine::deleteChat(const QString& chatID) {
  const int index = chatIndex(chatID);
  if (index < 0) return;
  const Chat deleted = chats->at(index);
  cancelReply(chatID);
  interruptedChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  runGenerations.advance(chatID);
  chats.modify([&](QList<Chat>& list) { list.removeIf([&](const Chat& chat) { return chat.id == chatID; }); });
  messagesByChat.modify([&](auto& all) { all.remove(chatID); });
  liveReplyByChat.remove(chatID);
  clearRetryStatus(chatID);
  clearQueued(chatID);
  checklist.forget(chatID);
  // A read still under way must not bring the deleted chat's messages back.
  if (contentPendingChats->contains(chatID)) contentPendingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  if (const auto active = activeChatByTab->constFind(deleted.tabID);
      active != activeChatByTab->cend() && *active == chatID) {
    const QList<Chat> remaining = chatsForTab(deleted.tabID);
    activeChatByTab.modify([&](auto& all) {
      if (remaining.isEmpty()) {
        all.remove(deleted.tabID);
      } else {
        all.insert(deleted.tabID, remaining.first().id);
      }
    });
  }
  m_host->chatDeleted(chatID);
}

void ChatEngine::deleteChats(const QString& tabID) {
  for (const Chat& chat : chatsForTab(tabID)) deleteChat(chat.id);
  forgetTab(tabID);
}

void ChatEngine::forgetTab(const QString& tabID) {
  activeChatByTab.modify([&](auto& all) { all.remove(tabID); });
  pendingChatModelByTab.modify([&](auto& all) { all.remove(tabID); });
  pendingChatReasoningByTab.modify([&](auto& all) { all.remove(tabID); });
}

void ChatEngine::resetChat(const QString& chatID) {
  const int index = chatIndex(chatID);
  if (index < 0) return;
  cancelReply(chatID);
  abandonPreparations({chatID});
  interruptedChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  runGenerations.advance(chatID);
  messagesByChat.modify([&](auto& all) { all.insert(chatID, {}); });
  liveReplyByChat.remove(chatID);
  clearRetryStatus(chatID);
  clearQueued(chatID);
  checklist.forget(chatID);
  // The emptied transcript is the chat's now: a read still under way must not put the old one back.
  if (contentPendingChats->contains(chatID)) contentPendingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  chats.modify([&](QList<Chat>& list) {
    Chat& chat = list[index];
    chat.contextTokens = 0;
    chat.title = Chat::defaultTitle();
    chat.updatedAt = now();
  });
  m_host->messagesCleared(chatID);
  m_host->chatDidChange(chatID);
}

void ChatEngine::setTitle(const QString& title, const QString& chatID) {
  const QString cut = WendriftKit::graphemePrefix(WendriftKit::trimmedWhiteSpaceAndNewlines(title), 32);
  if (cut.isEmpty()) return;
  const int index = chatIndex(chatID);
  if (index < 0) return;
  chats.modify([&](QList<Chat>& list) {
    list[index].title = cut;
    list[index].updatedAt = now();
  });
  m_host->chatDidChange(chatID);
}

bool ChatEngine::applyAutoTitle(const QString& title, const QString& chatID) {
  const int index = chatIndex(chatID);
  if (index < 0 || chats->at(index).title != Chat::defaultTitle()) return false;
  setTitle(title, chatID);
  return true;
}

void ChatEngine::selectModel(const ModelRef& model, const QString& tabID) {
  if (const std::optional<Chat> chat = activeChat(tabID)) {
    setModel(model, chat->id);
  } else {
    pendingChatModelByTab.modify([&](auto& all) { all.insert(tabID, model); });
  }
}

void ChatEngine::setModel(const ModelRef& model, const QString& chatID) {
  const int index = chatIndex(chatID);
  if (index < 0) return;
  chats.modify([&](QList<Chat>& list) { list[index].modelID = model.encoded(); });
  m_host->chatDidChange(chatID);
}

void ChatEngine::selectReasoning(const ChatReasoning& reasoning, const QString& tabID) {
  if (const std::optional<Chat> chat = activeChat(tabID)) {
    setReasoning(reasoning, chat->id);
  } else {
    pendingChatReasoningByTab.modify([&](auto& all) { all.insert(tabID, reasoning); });
  }
}

void ChatEngine::setReasoning(const ChatReasoning& reasoning, const QString& chatID) {
  const int index = chatIndex(chatID);
  if (index < 0) return;
  chats.modify([&](QList<Chat>& list) {
    list[index].reasoning = isEmptyReasoning(reasoning) ? std::nullopt : std::optional(reasoning);
  });
  m_host->chatDidChange(chatID);
}

void ChatEngine::markQueued(const QString& chatID, std::int64_t generation) {
  if (!isCurrentRun(chatID, generation) || queuedChats->contains(chatID)) return;
  queuedChats.modify([&](QSet<QString>& set) { set.insert(chatID); });
}

void ChatEngine::clearQueued(const QString& chatID) {
  if (queuedChats->contains(chatID)) queuedChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
}

void ChatEngine::clearRetryStatus(const QString& chatID) {
  if (retryStatusByChat->contains(chatID)) retryStatusByChat.modify([&](auto& all) { all.remove(chatID); });
}

}  // namespace WendriftAI
