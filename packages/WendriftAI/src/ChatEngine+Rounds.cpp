// A reply turn: round after round of a model request and the tool calls it asks for, closed by a
// reply without calls, a turn-end directive, a cancellation or a failure; then the turn's end.
#include "WendriftAI/LatencyRecorder.h"
#include "ChatEngineTurn.h"

namespace WendriftAI {

WendriftKit::Task<void> ChatEngine::runTurn(std::shared_ptr<ReplyTurn> turn) {
  QPointer<ChatEngine> self(this);
  const QString chatID = turn->chatID;
  checklist.reset(chatID);
  turnEndDirectiveByChat.remove(chatID);
  m_turnMaxOutput.insert(chatID, turn->config.maxOutput);
  if (WendriftKit::isCancelled()) {
    finishTurn(chatID, turn->lastUsage, turn->generation);
    co_return;
  }
  while (true) {
    std::optional<AgentReply> reply;
    std::exception_ptr failure;
    try {
      reply = co_await requestWithRetries(turn);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
      handleTurnFailure(*turn, failure, WendriftKit::isCancelled());
      finishTurn(chatID, turn->lastUsage, turn->generation);
      co_return;
    }
    if (!reply) {
      finishTurn(chatID, turn->lastUsage, turn->generation);
      co_return;
    }
    if (reply->toolCalls.isEmpty()) {
      if (reply->truncated && isCurrentRun(chatID, turn->generation)) {
        handleTruncation(*turn, *reply);
      } else if (reply->text.isEmpty()) {
        handleEmptyReply(*turn, WendriftKit::isCancelled());
      }
      finishTurn(chatID, turn->lastUsage, turn->generation);
      co_return;
    }

    turn->transcript.append(AgentMessage::assistant(reply->text, reply->toolCalls, reply->reasoningDetails));
    for (qsizetype i = 0; i < reply->toolCalls.size(); ++i) {
      const ToolCall& call = reply->toolCalls[i];
      ChatMessage message = makeMessage(chatID, ChatRole::assistant, ChatItemKind::toolCall, QString());
      message.toolCallID = call.id;
      message.toolName = call.name;
      message.toolArgs = call.argumentsJSON;
      if (i == 0) message.reasoningDetails = reply->reasoningDetails;
      storeNewMessage(message);
    }
    QList<ToolResult> results;
    for (const ToolCall& call : reply->toolCalls) {
      if (WendriftKit::isCancelled()) break;
      const auto started = m_clock.now();
      QString output;
      bool ran = true;
      try {
        output = co_await m_host->runTool(call, turn->tabID, chatID);
      } catch (...) {
        // A tool's failures are text; only a cancellation of the turn ends up here.
        ran = false;
      }
      if (!self) co_return;
      LatencyRecorder::shared().record(QStringLiteral("tool:") + call.name,
                                       static_cast<double>((m_clock.now() - started).count()) / 1e6, turn->turnID);
      if (!ran || !isCurrentRun(chatID, turn->generation) || WendriftKit::isCancelled()) break;
      results.append(ToolResult{call.id, call.name, output});
      ChatMessage result = makeMessage(chatID, ChatRole::tool, ChatItemKind::toolResult, output);
      result.toolCallID = call.id;
      result.toolName = call.name;
      storeNewMessage(result);
    }
    turn->transcript.append(AgentMessage::toolResultsOf(results));
    if (isCurrentRun(chatID, turn->generation)) {
      if (const auto directive = turnEndDirectiveByChat.constFind(chatID); directive != turnEndDirectiveByChat.cend()) {
        const QString text = *directive;
        turnEndDirectiveByChat.remove(chatID);
        storeNewMessage(makeMessage(chatID, ChatRole::assistant, ChatItemKind::text, text));
        finishTurn(chatID, turn->lastUsage, turn->generation);
        co_return;
      }
    }
    if (WendriftKit::isCancelled()) {
      finishTurn(chatID, turn->lastUsage, turn->generation);
      co_return;
    }
  }
}

void ChatEngine::finishTurn(const QString& chatID, std::optional<std::int64_t> lastUsage, std::int64_t generation) {
  if (!isCurrentRun(chatID, generation)) return;
  if (streamingChats->contains(chatID)) streamingChats.modify([&](QSet<QString>& set) { set.remove(chatID); });
  chatTasks.remove(chatID);
  clearRetryStatus(chatID);
  clearQueued(chatID);
  if (stoppingChats->contains(chatID)) {
    const QList<ChatMessage> list = messages(chatID);
    if (!list.isEmpty()) {
      const ChatMessage& last = list.last();
      if (last.role == ChatRole::assistant && last.kind == ChatItemKind::text && !last.failed && !last.text.isEmpty()) {
        const QString id = last.id;
        messagesByChat.modify([&](auto& all) {
          for (ChatMessage& message : all[chatID]) {
            if (message.id == id) {
              message.stopped = true;
              break;
            }
          }
        });
      }
    }
  }
  const int index = chatIndex(chatID);
  if (index < 0) return;
  chats.modify([&](QList<Chat>& list) {
    if (lastUsage) list[index].contextTokens = *lastUsage;
    list[index].updatedAt = now();
  });
  m_host->chatDidChange(chatID);
  const QList<ChatMessage> list = messages(chatID);
  if (list.isEmpty()) return;
  const ChatMessage last = list.last();
  const Chat chat = chats->at(index);
  const bool interrupted = interruptedChats->contains(chatID);
  if (last.role != ChatRole::assistant || last.stopped || interrupted) return;
  if (last.kind == ChatItemKind::text && !last.failed) {
    m_host->notifyAssistantReplied(chatID, last.id, chat.tabID, chat.title);
    autoTitleIfNeeded(chatID);
  } else if (last.failed) {
    m_host->notifyAssistantFailed(chatID, last.id, chat.tabID, chat.title);
  }
}

}  // namespace WendriftAI
