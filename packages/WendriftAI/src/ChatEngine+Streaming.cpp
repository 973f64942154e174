// One streamed request of a reply: a permit, the live text in liveReplyByChat and its in-memory
// placeholder, and at the end the stored assistant message and the round's reply.
#include "ChatEngineTurn.h"

namespace WendriftAI {

WendriftKit::Task<std::optional<AgentReply>> ChatEngine::consumeStream(std::shared_ptr<ReplyTurn> turn) {
  QPointer<ChatEngine> self(this);
  const QString chatID = turn->chatID;
  const std::int64_t generation = turn->generation;
  std::function<void()> onQueued = [self, chatID, generation] {
    if (self) self->markQueued(chatID, generation);
  };
  co_await chatConcurrency->acquire(onQueued);
  if (!self) co_return std::nullopt;
  clearQueued(chatID);
  // Given back on every way out, the engine's limiter being the one it came from.
  struct Permit {
    QPointer<ChatEngine> engine;
    ~Permit() {
      if (engine) engine->chatConcurrency->release();
    }
  } permit{self};

  QString text;
  std::optional<QString> placeholder;
  std::optional<AgentReply> finalReply;
  AIRequest request;
  request.kind = turn->config.kind;
  request.baseURL = turn->config.baseURL;
  request.secret = turn->secret;
  request.model = turn->config.model;
  request.system = turn->system;
  request.transcript = turn->transcript;
  request.tools = turn->tools;
  request.reasoning = turn->config.reasoning;
  request.cache = turn->cache;
  request.maxOutput = turn->config.maxOutput;
  request.turnID = turn->turnID;
  WendriftKit::AsyncStream<AgentStreamEvent> events = m_ai->stream(std::move(request));
  std::exception_ptr failure;
  try {
    while (std::optional<AgentStreamEvent> event = co_await events.next()) {
      if (!self) co_return std::nullopt;
      if (!isCurrentRun(chatID, generation)) break;
      clearRetryStatus(chatID);
      if (appAuthFailureStreak.get() != 0) appAuthFailureStreak.set(0);
      if (event->kind == AgentStreamEvent::Kind::reply) {
        finalReply = std::move(event->reply);
        continue;
      }
      if (!placeholder) {
        ChatMessage live = makeMessage(chatID, ChatRole::assistant, ChatItemKind::text, QString());
        placeholder = live.id;
        messagesByChat.modify([&](auto& all) { all[chatID].append(live); });
        liveReplyByChat.set(chatID, LiveReply{*placeholder, std::move(event->text)});
      } else {
        // The text grows in the live reply alone and is taken back from it at the end: a copy
        // kept here as well cost a second append, and a second growing buffer, per delta.
        liveReplyByChat.modify(chatID, [&](LiveReply& reply) { reply.text += event->text; });
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return std::nullopt;
  // Only this run writes the live reply while it is current, and whatever ends a run (a reset, a
  // deletion, a newer run) moves the generation on, so the entry holds this run's text whenever
  // the text is used below. The copy shares the entry's buffer, which is its own once the entry
  // goes.
  if (const LiveReply* live = liveReplyByChat.find(chatID);
      live && placeholder && live->messageID == *placeholder && isCurrentRun(chatID, generation)) {
    text = live->text;
  }
  liveReplyByChat.remove(chatID);
  if (failure) {
    if (placeholder) {
      if (!isCurrentRun(chatID, generation)) {
        // A run that moved on keeps nothing of this one, and tells no one.
        removeMessages(chatID, *placeholder);
      } else if (!text.isEmpty()) {
        updateMessage(*placeholder, chatID, text, std::nullopt);
        m_host->messageDidChange(*placeholder, chatID);
        turn->liveMessageID = placeholder;
      } else {
        removeMessages(chatID, *placeholder);
      }
    }
    std::rethrow_exception(failure);
  }
  if (!isCurrentRun(chatID, generation)) {
    if (placeholder) removeMessages(chatID, *placeholder);
    co_return std::nullopt;
  }
  AgentReply reply = finalReply ? *finalReply : AgentReply{text, {}, std::nullopt, std::nullopt, false};
  if (finalReply && finalReply->usage) turn->lastUsage = finalReply->usage;
  if (placeholder) {
    if (!reply.text.isEmpty()) {
      updateMessage(*placeholder, chatID, reply.text, reply.reasoningDetails);
      m_host->messageDidChange(*placeholder, chatID);
    } else {
      removeMessages(chatID, *placeholder);
    }
  } else if (!reply.text.isEmpty()) {
    ChatMessage completed = makeMessage(chatID, ChatRole::assistant, ChatItemKind::text, reply.text);
    completed.reasoningDetails = reply.reasoningDetails;
    storeNewMessage(completed);
  }
  co_return reply;
}

}  // namespace WendriftAI
