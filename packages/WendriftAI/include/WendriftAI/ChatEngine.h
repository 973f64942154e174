#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Observable.h>
#include <WendriftKit/Task.h>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AIServicing.h"
#include "WendriftAI/AgentChecklist.h"
#include "WendriftAI/Chat.h"
#include "WendriftAI/ChatEngineHost.h"
#include "WendriftAI/ChatMessage.h"
#include "WendriftAI/ConcurrencyLimiter.h"
#include "WendriftAI/ModelRef.h"
#include "WendriftAI/RunGenerations.h"

namespace WendriftAI {

// The conversation engine: every chat of every tab, the transcripts loaded so far, the marks the
// chat panel shows (preparing, streaming, stopping, queued, interrupted, retrying, titling,
// summarizing), the running replies and the tuning of the reply loop. It reaches the application
// only through its host and never writes the store itself: each lasting change is announced to
// the host next to the engine's own change of the same record.
//
// A reply runs as a preparation (the host's configuration) and then a reply task kept in
// `chatTasks`, which runs rounds of model requests and tool calls. Each reply task carries the run
// generation its chat had when it was handed over; a newer reply, a reset or a deletion advances
// the chat's counter, and the stale task's later work is dropped without a message.
//
// Threads: main thread only; the tasks run there too and leave it only while they wait. Observable
// members notify on a whole assignment of a different value and on every in-place change.
class ChatEngine final : public QObject {
 public:
  static constexpr std::int64_t kDefaultMaxAttempts = 11;
  static constexpr std::int64_t kConcurrency = 6;

  // `clock` gives dates, retry times, sleeps and stopwatches; `random` the icons and the jitter.
  explicit ChatEngine(std::shared_ptr<AIServicing> ai, WendriftKit::Clock& clock,
                      UniformSource random = systemUniformSource());
  ~ChatEngine() override;
  ChatEngine(const ChatEngine&) = delete;
  ChatEngine& operator=(const ChatEngine&) = delete;

  // Held without ownership; set once, before any chat operation.
  void setHost(ChatEngineHost* host) { m_host = host; }
  // The same for an adapter that forwards to the application: the engine keeps the adapter (not
  // what it forwards to) until it goes.
  void setHost(std::unique_ptr<ChatEngineHost> adapter) {
    m_ownedHost = std::move(adapter);
    m_host = m_ownedHost.get();
  }
  ChatEngineHost* host() const { return m_host; }

  // ---- State ----
  // In the order the chats entered the list.
  WendriftKit::Observable<QList<Chat>> chats;
  // Oldest first; a chat without an entry has no loaded messages.
  WendriftKit::Observable<QHash<QString, QList<ChatMessage>>> messagesByChat;
  // Tab id -> chat id; may name a chat that no longer exists (readers fall back).
  WendriftKit::Observable<QHash<QString, QString>> activeChatByTab;
  WendriftKit::Observable<QHash<QString, ModelRef>> pendingChatModelByTab;
  WendriftKit::Observable<QHash<QString, ChatReasoning>> pendingChatReasoningByTab;
  WendriftKit::Observable<QSet<QString>> streamingChats;
  WendriftKit::Observable<QSet<QString>> preparingChats;
  WendriftKit::Observable<QSet<QString>> stoppingChats;
  WendriftKit::Observable<QSet<QString>> interruptedChats;
  // Each delta extends the chat's entry in place.
  WendriftKit::ObservableMap<QString, LiveReply> liveReplyByChat;
  WendriftKit::Observable<QHash<QString, RetryStatus>> retryStatusByChat;
  WendriftKit::Observable<QSet<QString>> queuedChats;
  WendriftKit::Observable<std::int64_t> appAuthFailureStreak{0};
  WendriftKit::Observable<QSet<QString>> contentPendingChats;
  WendriftKit::Observable<QHash<QString, std::int64_t>> messageCountByChat;
  WendriftKit::Observable<QSet<QString>> titlingChats;
  WendriftKit::Observable<QSet<QString>> summarizingChats;
  // The reply task of each chat; a cancelled task's entry stays until its turn ends.
  QHash<QString, WendriftKit::AnyTask> chatTasks;
  // The text each chat's reply loop is to end its current turn with.
  QHash<QString, QString> turnEndDirectiveByChat;
  RunGenerations runGenerations;
  // What the assistant plans and has read per chat.
  AgentChecklist checklist;
  std::int64_t emptyReplyRetryMaxAttempts = kDefaultMaxAttempts;
  // Seconds before retry attempt n.
  std::function<double(std::int64_t)> emptyReplyRetryBackoff;
  std::unique_ptr<ConcurrencyLimiter> chatConcurrency;

  // ---- Chat list and selection ----
  void load(const QList<Chat>& chats, const QHash<QString, std::int64_t>& messageCounts);
  // After a sync: the chats and the messages given; a chat of `pendingCounts` waits for its
  // messages as after a launch, with its stored count.
  void replaceAfterSync(const QList<Chat>& chats, const QHash<QString, QList<ChatMessage>>& messages,
                        const QHash<QString, std::int64_t>& pendingCounts = {});
  void addRestoredChats(const QList<Chat>& chats, const QHash<QString, QList<ChatMessage>>& messages);
  // Sets each tab's active chat from the pairs whose chat exists; other pairs are skipped.
  void restoreActiveChats(const QHash<QString, QString>& activeChatByTab);
  // Installs a chat's messages read from the store, sets its count and ends its pending state.
  void didLoadMessages(const QList<ChatMessage>& messages, const QString& chatID);

  bool isContentPending(const QString& chatID) const { return contentPendingChats->contains(chatID); }
  // The loaded list's length, else the stored count, else 0.
  std::int64_t messageCount(const QString& chatID) const;
  QList<ChatMessage> messages(const QString& chatID) const { return messagesByChat->value(chatID); }
  // The tab's chats, most recently updated first (stable for equal times).
  QList<Chat> chatsForTab(const QString& tabID) const;
  // The chat `activeChatByTab` names for the tab when it exists (its tab is not compared), else
  // the tab's first chat, else none. Writes nothing.
  std::optional<Chat> activeChat(const QString& tabID) const;
  // Tool call id -> the chat's result message for it (the earlier of two).
  QHash<QString, ChatMessage> toolResultsByCallID(const QString& chatID);
  std::optional<RetryStatus> retryStatus(const QString& chatID) const;
  bool isQueued(const QString& chatID) const { return queuedChats->contains(chatID); }
  bool isInterrupted(const QString& chatID) const { return interruptedChats->contains(chatID); }
  bool isStreaming(const QString& chatID) const { return streamingChats->contains(chatID); }
  bool isStopping(const QString& chatID) const { return stoppingChats->contains(chatID); }
  bool isSummarizing(const QString& chatID) const { return summarizingChats->contains(chatID); }
  QString liveText(const ChatMessage& message, const QString& chatID) const;

  Chat newChat(const QString& tabID);
  void setActiveChat(const QString& chatID);
  void deleteChat(const QString& chatID);
  void deleteChats(const QString& tabID);
  void resetChat(const QString& chatID);
  void setTitle(const QString& title, const QString& chatID);
  bool applyAutoTitle(const QString& title, const QString& chatID);
  void forgetTab(const QString& tabID);
  void selectModel(const ModelRef& model, const QString& tabID);
  void setModel(const ModelRef& model, const QString& chatID);
  void selectReasoning(const ChatReasoning& reasoning, const QString& tabID);
  void setReasoning(const ChatReasoning& reasoning, const QString& chatID);

  bool isCurrentRun(const QString& chatID, std::int64_t generation) const {
    return runGenerations.isCurrent(chatID, generation);
  }
  void markQueued(const QString& chatID, std::int64_t generation);
  void clearQueued(const QString& chatID);
  void clearRetryStatus(const QString& chatID);

  // ---- Messages and notices ----
  void appendMessage(ChatRole role, const QString& text, const QString& chatID);
  QString appendSystemNotice(const QString& chatID, const QString& text, std::optional<QList<SystemAction>> actions,
                             std::optional<QString> onUserInput, bool persist);
  void updateMessage(const QString& messageID, const QString& chatID, const QString& text,
                     const std::optional<QString>& reasoningDetails);

  // ---- Reply scheduling and stopping ----
  // Sends the trimmed text in the tab's active chat (made when the tab has none) and starts a
  // reply. False, with nothing changed, when the text is blank or the chat cannot take it now
  // (its messages are still loading, or a reply is preparing or streaming): the caller keeps it.
  bool send(const QString& text, const QString& tabID);
  void startReply(const QString& chatID);
  void cancelReply(const QString& chatID);
  // Returns once the chat's reply task has ended.
  WendriftKit::Task<void> stop(QString chatID);
  void retryReply(const QString& chatID);
  void resumeInterrupted(const QString& chatID);
  void dismissInterrupted(const QString& chatID);
  static std::optional<QString> failedTailMessageID(const QList<ChatMessage>& messages);
  // Stores the chat's turn-end directive, replacing an earlier one.
  void setTurnEndDirective(const QString& text, const QString& chatID) { turnEndDirectiveByChat.insert(chatID, text); }
  void stopStreams(const QString& tabID);
  WendriftKit::Task<void> awaitStreams(QString tabID);
  void stopAll();
  WendriftKit::Task<void> awaitAll();

  // ---- Titles, hand-off and notice buttons ----
  void autoTitleIfNeeded(const QString& chatID);
  WendriftKit::Task<std::optional<QString>> oneShotText(QString chatID, QString system, QString user,
                                                        qsizetype maxLength, std::optional<std::int64_t> maxOutput);
  void continueInNewChat(const QString& tabID);
  void summarizeForHandoff(const QString& chatID, const QString& tabID);
  QString handoffTranscript(const QString& chatID) const;
  QString appendContinuationSeed(const QString& chatID, const QString& summary);
  void resolveSystemAction(const QString& messageID, const QString& action, const QString& chatID);

 private:
  struct ReplyTurn;
  struct ToolResultMemo {
    qsizetype count = 0;
    std::optional<QString> lastID;
    QHash<QString, ChatMessage> map;
  };

  QDateTime now() const;
  int chatIndex(const QString& chatID) const;
  void interruptOutgoingChat(const QString& tabID, const QString& switchingTo);
  // Appends to the chat's list, sets its updatedAt when the chat exists and tells the host.
  void storeNewMessage(const ChatMessage& message);
  ChatMessage makeMessage(const QString& chatID, ChatRole role, ChatItemKind kind, const QString& text) const;
  void removeMessages(const QString& chatID, const QString& messageID);
  void settlePendingSystemItems(const QString& chatID);
  void dropEmptyAssistantTexts(const QString& chatID);
  // Ends the preparations of these chats when their configurations come.
  void abandonPreparations(const QList<QString>& chatIDs);
  double defaultBackoff(std::int64_t attempt) const;

  WendriftKit::Task<void> prepareReply(QString chatID, Chat chat, std::uint64_t preparation);
  void launchReplyTask(const QString& chatID, const QString& tabID, const ChatReplyConfig& config,
                       const QList<ChatMessage>& messages, const QList<ToolSpec>& tools, std::int64_t generation,
                       const QString& turnID);
  WendriftKit::Task<void> runTurn(std::shared_ptr<ReplyTurn> turn);
  WendriftKit::Task<std::optional<AgentReply>> requestWithRetries(std::shared_ptr<ReplyTurn> turn);
  WendriftKit::Task<std::optional<AgentReply>> consumeStream(std::shared_ptr<ReplyTurn> turn);
  // The stream's steps: the live reply's text grown by a delta (its placeholder message made with
  // the first), the live text taken back at the end, and what a failed or a finished stream keeps.
  void showLiveText(const QString& chatID, std::optional<QString>& placeholder, QString delta);
  QString takeLiveText(const QString& chatID, std::int64_t generation, const std::optional<QString>& placeholder);
  void keepPartialReply(ReplyTurn& turn, const QString& placeholder, const QString& text);
  void storeReply(const QString& chatID, const std::optional<QString>& placeholder, const AgentReply& reply);
  void finishTurn(const QString& chatID, std::optional<std::int64_t> lastUsage, std::int64_t generation);
  void handleTurnFailure(const ReplyTurn& turn, std::exception_ptr error, bool cancelled);
  void handleEmptyReply(const ReplyTurn& turn, bool cancelled);
  void handleTruncation(const ReplyTurn& turn, const AgentReply& reply);
  void storeFailedMessage(const QString& chatID, const QString& text);
  WendriftKit::Task<void> runTitle(QString chatID, QString userText, QString replyText,
                                   std::optional<std::int64_t> maxOutput);
  WendriftKit::Task<void> runHandoff(QString chatID, QString tabID, QString transcript, QString title,
                                     std::optional<QString> modelID, std::optional<ChatReasoning> reasoning);
  void keepSideTask(const WendriftKit::AnyTask& task);

  std::shared_ptr<AIServicing> m_ai;
  WendriftKit::Clock& m_clock;
  UniformSource m_random;
  std::unique_ptr<ChatEngineHost> m_ownedHost;
  ChatEngineHost* m_host = nullptr;
  QHash<QString, ToolResultMemo> m_toolResultCache;
  // Counted per chat: a stop, reset, tab stop or shutdown during a preparation advances it, and
  // the preparation then ends when its configuration comes.
  QHash<QString, std::uint64_t> m_preparationEpoch;
  // The reply's output cap of each chat's current turn, for its title request.
  QHash<QString, std::optional<std::int64_t>> m_turnMaxOutput;
  // Title and hand-off tasks: not stopped with replies; cancelled when the engine goes.
  QList<WendriftKit::AnyTask> m_sideTasks;
};

}  // namespace WendriftAI
