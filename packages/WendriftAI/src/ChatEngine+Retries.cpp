// The request step of a round with its retries, and the three failure endings of a turn.
#include <chrono>
#include <cmath>

#include "WendriftAI/AITexts.h"
#include "WendriftAI/ErrorText.h"
#include "ChatEngineTurn.h"

namespace WendriftAI {

using namespace Texts;

namespace {

bool isEmptyReply(const AgentReply& reply) {
  return reply.text.isEmpty() && reply.toolCalls.isEmpty() && !reply.truncated;
}

bool isCancellationError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const WendriftKit::CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

WendriftKit::Task<std::optional<AgentReply>> ChatEngine::requestWithRetries(std::shared_ptr<ReplyTurn> turn) {
  QPointer<ChatEngine> self(this);
  const QString chatID = turn->chatID;
  const std::int64_t limit = emptyReplyRetryMaxAttempts;
  const std::int64_t bound = limit < 1 ? 1 : limit;
  std::int64_t attempt = 1;
  std::int64_t renewals = 0;
  while (true) {
    std::optional<AgentReply> reply;
    std::exception_ptr failure;
    try {
      reply = co_await consumeStream(turn);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return std::nullopt;
    double delay = 0;
    RetryStatus status;
    if (!failure) {
      if (!reply) co_return std::nullopt;
      if (!isEmptyReply(*reply)) {
        clearRetryStatus(chatID);
        co_return reply;
      }
      if (WendriftKit::isCancelled() || stoppingChats->contains(chatID) || attempt >= limit ||
          !isCurrentRun(chatID, turn->generation)) {
        clearRetryStatus(chatID);
        co_return reply;
      }
      delay = emptyReplyRetryBackoff(attempt);
      status = RetryStatus{attempt + 1, bound, aiText(kReasonEmpty), aiText(kEmptyReply), std::nullopt};
    } else {
      const std::optional<AIError> error = AIError::from(failure);
      if (!error) std::rethrow_exception(failure);
      const AITransportRetry::RetryPlan plan = AITransportRetry::plan(*error);
      if (WendriftKit::isCancelled() || !plan.retry || attempt >= limit || !isCurrentRun(chatID, turn->generation) ||
          stoppingChats->contains(chatID)) {
        std::rethrow_exception(failure);
      }
      if (turn->liveMessageID) {
        const QString partial = *turn->liveMessageID;
        removeMessages(chatID, partial);
        m_host->messageDeleted(partial);
        turn->liveMessageID.reset();
      }
      if (plan.refreshToken) {
        if (renewals + 1 >= 3) std::rethrow_exception(failure);
        if (const int index = chatIndex(chatID); index >= 0) {
          std::optional<ChatReplyConfig> renewed;
          try {
            renewed = co_await m_host->replyConfig(chats->at(index));
          } catch (...) {
            // No configuration: the old secret stays.
          }
          if (!self) co_return std::nullopt;
          if (renewed) turn->secret = renewed->secret;
        }
        if (!isCurrentRun(chatID, turn->generation)) co_return std::nullopt;
        ++renewals;
      }
      if (const std::optional<double> wait = error->retryAfter()) {
        delay = std::min(AITransportRetry::maxRetryAfter,
                         AITransportRetry::jitteredDelay(*wait, unitDraw(m_random)));
      } else {
        delay = emptyReplyRetryBackoff(attempt);
      }
      status = RetryStatus{attempt + 1, bound, AITransportRetry::reason(*error), userMessage(*error), std::nullopt};
    }
    const auto wait = std::chrono::nanoseconds(static_cast<std::uint64_t>(std::max(0.0, delay) * 1e9));
    status.retryAt = now().addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
    retryStatusByChat.modify([&](auto& all) { all.insert(chatID, status); });
    if (delay > 0) co_await WendriftKit::sleep(m_clock, wait);
    if (!self) co_return std::nullopt;
    if (!isCurrentRun(chatID, turn->generation)) co_return std::nullopt;
    ++attempt;
  }
}

void ChatEngine::storeFailedMessage(const QString& chatID, const QString& text) {
  ChatMessage failed = makeMessage(chatID, ChatRole::assistant, ChatItemKind::text, text);
  failed.failed = true;
  storeNewMessage(failed);
}

void ChatEngine::handleTurnFailure(const ReplyTurn& turn, std::exception_ptr error, bool cancelled) {
  const QString& chatID = turn.chatID;
  if (isCancellationError(error) || cancelled || stoppingChats->contains(chatID) ||
      !isCurrentRun(chatID, turn.generation)) {
    return;
  }
  QString text = userMessage(error);
  if (AIError::isAppAuthFailure(error)) {
    appAuthFailureStreak.set(appAuthFailureStreak.get() + 1);
    if (appAuthFailureStreak.get() >= 2) text = AIError::authFailureMessage(true);
  } else if (appAuthFailureStreak.get() != 0) {
    appAuthFailureStreak.set(0);
  }
  const std::optional<AIError> ai = AIError::from(error);
  if (ai && isContextLimitError(*ai)) {
    appendSystemNotice(chatID, aiText(kContextLimit),
                       QList<SystemAction>{{aiText(kContinueNewChatLabel), aiText(kActionContinueNewChat), std::nullopt}},
                       aiText(kActionDismiss), true);
    return;
  }
  if (!AIError::isOrdinaryFailure(error)) {
    appendSystemNotice(chatID, text, QList<SystemAction>{{aiText(kDismissLabel), aiText(kActionDismiss), std::nullopt}},
                       aiText(kActionDismiss), false);
    return;
  }
  bool ownText = false;
  if (ai) {
    switch (ai->kind()) {
      case AIError::Kind::transport:
      case AIError::Kind::truncated:
      case AIError::Kind::contentFiltered:
      case AIError::Kind::refused:
      case AIError::Kind::replyTooLarge:
        ownText = true;
        break;
      case AIError::Kind::status:
        ownText = AIError::isAppAuthFailure(error);
        break;
      default:
        break;
    }
  }
  storeFailedMessage(chatID, ownText ? text : AIError::unknownFailureMessage());
}

void ChatEngine::handleEmptyReply(const ReplyTurn& turn, bool cancelled) {
  if (cancelled || stoppingChats->contains(turn.chatID)) return;
  storeFailedMessage(turn.chatID, aiText(kEmptyReply));
}

void ChatEngine::handleTruncation(const ReplyTurn& turn, const AgentReply& reply) {
  if (!reply.text.isEmpty()) {
    appendSystemNotice(turn.chatID, aiText(kOutputLimit),
                       QList<SystemAction>{{aiText(kContinueLabel), aiText(kActionContinue), aiText(kContinueInjected)},
                                           {aiText(kDismissLabel), aiText(kActionDismiss), std::nullopt}},
                       aiText(kActionDismiss), true);
  } else {
    appendSystemNotice(turn.chatID, aiText(kReasoningOnly), QList<SystemAction>{}, aiText(kActionDismiss), true);
  }
}

}  // namespace WendriftAI
