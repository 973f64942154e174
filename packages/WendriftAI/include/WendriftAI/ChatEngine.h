#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

#include <WendriftKit/Observable.h>

#include "WendriftAI/Chat.h"
#include "WendriftAI/ChatMessage.h"

namespace WendriftAI {

// The conversation engine's state: every chat of every tab, the transcripts loaded so far, the
// chat each tab shows and which chats still have their messages only in the application's store.
// The engine never writes the store itself.
//
// Threads: main thread only. Observable members notify on a whole assignment of a different value
// and on every in-place change.
class ChatEngine final : public QObject {
 public:
  ChatEngine() = default;
  ChatEngine(const ChatEngine&) = delete;
  ChatEngine& operator=(const ChatEngine&) = delete;

  // In the order the chats entered the list.
  WendriftKit::Observable<QList<Chat>> chats;
  // Oldest first; a chat without an entry has no loaded messages.
  WendriftKit::Observable<QHash<QString, QList<ChatMessage>>> messagesByChat;
  // Tab id -> chat id; may name a chat that no longer exists (readers fall back).
  WendriftKit::Observable<QHash<QString, QString>> activeChatByTab;
  WendriftKit::Observable<QSet<QString>> contentPendingChats;
  WendriftKit::Observable<QHash<QString, std::int64_t>> messageCountByChat;

  // The tab's chats, most recently updated first (stable for equal times).
  QList<Chat> chatsForTab(const QString& tabID) const;
  // The chat `activeChatByTab` names for the tab when it exists (its tab is not compared), else
  // the tab's first chat, else none. Writes nothing.
  std::optional<Chat> activeChat(const QString& tabID) const;
  bool isContentPending(const QString& chatID) const { return contentPendingChats->contains(chatID); }
  // The loaded list's length, else the stored count, else 0.
  std::int64_t messageCount(const QString& chatID) const;

  // The launch load: replaces the chats and counts, drops every loaded transcript and marks each
  // chat with a count above 0 as pending. Leaves the active chats alone.
  void load(const QList<Chat>& chats, const QHash<QString, std::int64_t>& messageCounts);
  // Sets each tab's active chat from the pairs whose chat exists; other pairs are skipped.
  void restoreActiveChats(const QHash<QString, QString>& activeChatByTab);
  // Installs a chat's messages read from the store, sets its count and ends its pending state.
  void didLoadMessages(const QList<ChatMessage>& messages, const QString& chatID);

  // The text each chat's reply loop is to end its current turn with, by chat id.
  QHash<QString, QString> turnEndDirectiveByChat;
  // Stores the chat's turn-end directive, replacing an earlier one.
  void setTurnEndDirective(const QString& text, const QString& chatID) { turnEndDirectiveByChat.insert(chatID, text); }
};

}  // namespace WendriftAI
