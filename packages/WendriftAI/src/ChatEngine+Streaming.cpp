// One streamed request of a reply: a permit, the live text in liveReplyByChat and its in-memory
// placeholder, and at the end the stored assistant message and the round's reply.
#include "ChatEngineTurn.h"

namespace WendriftAI {

AIRequest ChatEngine::ReplyTurn::streamRequest() const {
  AIRequest request;
  request.kind = config.kind;
  request.baseURL = config.baseURL;
  request.secret = secret;
  request.model = config.model;
  request.system = system;
  request.transcript = transcript;
  request.tools = tools;
  request.reasoning = config.reasoning;
  request.cache = cache;
  request.maxOutput = config.maxOutput;
  request.turnID = turnID;
  return request;
}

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

  std::optional<QString> placeholder;
  std::optional<AgentReply> finalReply;
  WendriftKit::AsyncStream<AgentStreamEvent> events = m_ai->stream(turn->streamRequest());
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
      showLiveText(chatID, placeholder, std::move(event->text));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return std::nullopt;
  const QString text = takeLiveText(chatID, generation, placeholder);
  if (failure) {
    if (placeholder) keepPartialReply(*turn, *placeholder, text);
    std::rethrow_exception(failure);
  }
  if (!isCurrentRun(chatID, generation)) {
    if (placeholder) removeMessages(chatID, *placeholder);
    co_return std::nullopt;
  }
  AgentReply reply = finalReply ? *finalReply : AgentReply{text, {}, std::nullopt, std::nullopt, false};
  if (finalReply && finalReply->usage) turn->lastUsage = finalReply->usage;
  storeReply(chatID, placeholder, reply);
  co_return reply;
}

void ChatEngine::showLiveText(const QString& chatID, std::optional<QString>& placeholder, QString delta) {
  if (!placeholder) {
    ChatMessage live = makeMessage(chatID, ChatRole::assistant, ChatItemKind::text, QString());
    placeholder = live.id;
    messagesByChat.modify([&](auto& all) { all[chatID].append(live); });
    liveReplyByChat.set(chatID, LiveReply{*placeholder, std::move(delta)});
  } else {
    // The text grows in the live reply alone and is taken back from it at the end: a copy kept
    // by the stream as well cost a second append, and a second growing buffer, per delta.
    liveReplyByChat.modify(chatID, [&](LiveReply& reply) { reply.text += delta; });
  }
}

QString ChatEngine::takeLiveText(const QString& chatID, std::int64_t generation,
                                 const std::optional<QString>& placeholder) {
  // Only this run writes the live reply while it is current, and whatever ends a run (a reset, a
  // deletion, a newer run) moves the generation on, so the entry holds this run's text whenever
  // the text is used. The copy shares the entry's buffer, which is its own once the entry goes.
  QString text;
  if (const LiveReply* live = liveReplyByChat.find(chatID);
      live && placeholder && live->messageID == *placeholder && isCurrentRun(chatID, generation)) {
    text = live->text;
  }
  liveReplyByChat.remove(chatID);
  return text;
}

void ChatEngine::keepPartialReply(ReplyTurn& turn, const QString& placeholder, const QString& text) {
  if (!isCurrentRun(turn.chatID, turn.generation)) {
    // A run that moved on keeps nothing of this one, and tells no one.
    removeMessages(turn.chatID, placeholder);
  } else if (!text.isEmpty()) {
    updateMessage(placeholder, turn.chatID, text, std::nullopt);
    m_host->messageDidChange(placeholder, turn.chatID);
    turn.liveMessageID = placeholder;
  } else {
    removeMessages(turn.chatID, placeholder);
  }
}

void ChatEngine::storeReply(const QString& chatID, const std::optional<QString>& placeholder,
                            const AgentReply& reply) {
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
}

}  // namespace WendriftAI
