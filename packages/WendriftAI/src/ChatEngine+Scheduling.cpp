// Starting replies from a sent message, preparing and handing them over, and ending them from
// outside: stop, cancel, retry, resume, and the stops of a closing tab and of shutdown.
#include <WendriftKit/TextUtilities.h>

#include "WendriftAI/ChatEngine.h"
#include "WendriftAI/LatencyRecorder.h"
#include "WendriftAI/RecordIdentifier.h"
#include "WendriftAI/Transcript.h"
#include "ChatEngineTurn.h"

namespace WendriftAI {

bool ChatEngine::send(const QString& text, const QString& tabID) {
  const QString trimmed = WendriftKit::trimmedWhiteSpaceAndNewlines(WendriftKit::withoutNul(text));
  if (trimmed.isEmpty()) return false;
  const std::optional<Chat> active = activeChat(tabID);
  const Chat chat = active ? *active : newChat(tabID);
  if (contentPendingChats->contains(chat.id) || streamingChats->contains(chat.id) ||
      preparingChats->contains(chat.id)) {
    return false;
  }
  interruptedChats.modify([&](QSet<QString>& set) { set.remove(chat.id); });
  settlePendingSystemItems(chat.id);
  if (const std::optional<QString> failed = failedTailMessageID(messages(chat.id))) {
    removeMessages(chat.id, *failed);
    m_host->messageDeleted(*failed);
  }
  appendMessage(ChatRole::user, trimmed, chat.id);
  startReply(chat.id);
  return true;
}

void ChatEngine::settlePendingSystemItems(const QString& chatID) {
  QList<ChatMessage> open;
  for (const ChatMessage& message : messages(chatID)) {
    if (message.kind == ChatItemKind::system && !message.resolvedAction) open.append(message);
  }
  for (const ChatMessage& notice : open) {
    if (notice.transient) {
      removeMessages(chatID, notice.id);
    } else if (notice.onUserInput) {
      resolveSystemAction(notice.id, *notice.onUserInput, chatID);
    }
  }
}

std::optional<QString> ChatEngine::failedTailMessageID(const QList<ChatMessage>& list) {
  if (list.isEmpty()) return std::nullopt;
  const ChatMessage& last = list.last();
  if (last.role == ChatRole::assistant && last.kind == ChatItemKind::text && last.failed) return last.id;
  return std::nullopt;
}

void ChatEngine::startReply(const QString& chatID) {
  clearRetryStatus(chatID);
  const int index = chatIndex(chatID);
  if (index < 0) return;
  preparingChats.modify([&](QSet<QString>& set) { set.insert(chatID); });
  WendriftKit::Task<void> preparation = prepareReply(chatID, chats->at(index), m_preparationEpoch.value(chatID, 0));
  keepSideTask(preparation);
}

void ChatEngine::abandonPreparations(const QList<QString>& chatIDs) {
  for (const QString& chatID : chatIDs) {
    if (preparingChats->contains(chatID)) ++m_preparationEpoch[chatID];
  }
}

WendriftKit::Task<void> ChatEngine::prepareReply(QString chatID, Chat chat, std::uint64_t preparation) {
  QPointer<ChatEngine> self(this);
  auto leave = [&] { preparingChats.modify([&](QSet<QString>& set) { set.remove(chatID); }); };
  if (chatIndex(chatID) < 0) {
    leave();
    co_return;
  }
  const QString turnID = uuidV7String();
  const LatencyRecorder::Stopwatch stopwatch(m_clock);
  std::optional<ChatReplyConfig> config;
  try {
    config = co_await m_host->replyConfig(chat);
  } catch (...) {
    // The host's operations do not fail; a failure all the same counts as no usable model.
  }
  if (!self) co_return;
  // Deleted while the host worked, or stopped, reset or shut down during the preparation.
  if (chatIndex(chatID) < 0 || m_preparationEpoch.value(chatID, 0) != preparation) {
    leave();
    co_return;
  }
  if (!config) {
    leave();
    ChatMessage failed = makeMessage(chatID, ChatRole::assistant, ChatItemKind::text, m_host->modelUnavailableMessage());
    failed.failed = true;
    messagesByChat.modify([&](auto& all) { all[chatID].append(failed); });
    if (const int index = chatIndex(chatID); index >= 0) {
      chats.modify([&](QList<Chat>& list) { list[index].updatedAt = failed.createdAt; });
    }
    m_host->messageDidChange(failed.id, chatID);
    co_return;
  }
  LatencyRecorder::shared().record(QStringLiteral("config"), stopwatch.elapsedMs(), turnID);
  streamingChats.modify([&](QSet<QString>& set) { set.insert(chatID); });
  leave();
  if (const int index = chatIndex(chatID); index >= 0) {
    chats.modify([&](QList<Chat>& list) { list[index].updatedAt = now(); });
  }
  const QList<ChatMessage> current = messages(chatID);
  const QList<ToolSpec> tools = m_host->toolSpecs(chat.tabID);
  const std::int64_t generation = runGenerations.advance(chatID);
  launchReplyTask(chatID, chat.tabID, *config, current, tools, generation, turnID);
}

void ChatEngine::launchReplyTask(const QString& chatID, const QString& tabID, const ChatReplyConfig& config,
                                 const QList<ChatMessage>& current, const QList<ToolSpec>& tools,
                                 std::int64_t generation, const QString& turnID) {
  auto turn = std::make_shared<ReplyTurn>();
  turn->chatID = chatID;
  turn->tabID = tabID;
  turn->generation = generation;
  turn->config = config;
  turn->secret = config.secret;
  turn->tools = tools;
  turn->transcript = buildTranscript(current);
  turn->system = m_host->systemPrompt(!tools.isEmpty(), tabID);
  turn->turnID = turnID;
  // A task this one replaces would otherwise go on with its tool call and next request, out of a
  // stop's reach and unawaited at shutdown.
  if (const auto previous = chatTasks.constFind(chatID); previous != chatTasks.cend()) previous->cancel();
  WendriftKit::Task<void> task = runTurn(turn);
  if (!task.isDone()) chatTasks.insert(chatID, task);
}

void ChatEngine::cancelReply(const QString& chatID) {
  if (const auto task = chatTasks.constFind(chatID); task != chatTasks.cend()) task->cancel();
  if (streamingChats->contains(chatID)) streamingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
}

WendriftKit::Task<void> ChatEngine::stop(QString chatID) {
  QPointer<ChatEngine> self(this);
  const auto found = chatTasks.constFind(chatID);
  if (found == chatTasks.cend()) {
    abandonPreparations({chatID});
    cancelReply(chatID);
    dropEmptyAssistantTexts(chatID);
    co_return;
  }
  const WendriftKit::AnyTask task = *found;
  const std::optional<std::int64_t> noted =
      runGenerations.by.contains(chatID) ? std::optional(runGenerations.by.value(chatID)) : std::nullopt;
  task.cancel();
  stoppingChats.modify([&](QSet<QString>& set) { set.insert(chatID); });
  co_await task.completion();
  if (!self) co_return;
  stoppingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  if (noted && runGenerations.isCurrent(chatID, *noted)) {
    dropEmptyAssistantTexts(chatID);
    if (streamingChats->contains(chatID)) streamingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  }
}

void ChatEngine::dropEmptyAssistantTexts(const QString& chatID) {
  const auto list = messagesByChat->constFind(chatID);
  if (list == messagesByChat->cend()) return;
  QList<ChatMessage> kept;
  QList<QString> removed;
  for (const ChatMessage& message : *list) {
    if (message.role == ChatRole::assistant && message.kind == ChatItemKind::text && message.text.isEmpty()) {
      removed.append(message.id);
    } else {
      kept.append(message);
    }
  }
  if (removed.isEmpty()) return;
  messagesByChat.modify([&](auto& all) { all.insert(chatID, kept); });
  for (const QString& id : removed) m_host->messageDeleted(id);
}

void ChatEngine::retryReply(const QString& chatID) {
  if (streamingChats->contains(chatID) || preparingChats->contains(chatID)) return;
  const auto found = messagesByChat->constFind(chatID);
  if (found == messagesByChat->cend()) return;
  const QList<ChatMessage> list = *found;
  qsizetype userIndex = -1;
  for (qsizetype i = list.size() - 1; i >= 0; --i) {
    if (list[i].role == ChatRole::user && list[i].kind == ChatItemKind::text) {
      userIndex = i;
      break;
    }
  }
  if (userIndex < 0) return;
  qsizetype anchor = userIndex;
  for (qsizetype i = userIndex + 1; i < list.size(); ++i) {
    if (list[i].kind == ChatItemKind::toolResult) anchor = i;
  }
  for (qsizetype i = anchor + 1; i < list.size(); ++i) m_host->messageDeleted(list[i].id);
  messagesByChat.modify([&](auto& all) { all.insert(chatID, list.first(anchor + 1)); });
  startReply(chatID);
}

void ChatEngine::resumeInterrupted(const QString& chatID) {
  interruptedChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  retryReply(chatID);
}

void ChatEngine::dismissInterrupted(const QString& chatID) {
  interruptedChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
}

void ChatEngine::stopStreams(const QString& tabID) {
  QList<QString> ofTab;
  for (const Chat& chat : chatsForTab(tabID)) ofTab.append(chat.id);
  abandonPreparations(ofTab);
  for (const QString& chatID : ofTab) cancelReply(chatID);
}

WendriftKit::Task<void> ChatEngine::awaitStreams(QString tabID) {
  QPointer<ChatEngine> self(this);
  QList<WendriftKit::AnyTask> tasks;
  for (const Chat& chat : chatsForTab(tabID)) {
    if (const auto task = chatTasks.constFind(chat.id); task != chatTasks.cend()) tasks.append(*task);
  }
  for (const WendriftKit::AnyTask& task : tasks) co_await task.completion();
}

void ChatEngine::stopAll() {
  abandonPreparations(preparingChats->values());
  const QSet<QString> streaming = streamingChats.get();
  for (const QString& chatID : streaming) cancelReply(chatID);
}

WendriftKit::Task<void> ChatEngine::awaitAll() {
  const QList<WendriftKit::AnyTask> tasks = chatTasks.values();
  for (const WendriftKit::AnyTask& task : tasks) co_await task.completion();
}

}  // namespace WendriftAI
