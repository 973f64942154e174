#include "assistant/ChatTranscriptState.h"

#include <algorithm>

namespace Wendrift {

using WendriftAI::ChatItemKind;
using WendriftAI::ChatMessage;
using WendriftAI::ChatRole;

namespace {

constexpr qsizetype kInitialRevealBytes = 49'152;
constexpr int kInitialRevealMost = 50;
constexpr int kInitialRevealLeast = 3;
constexpr qsizetype kEarlierPageBytes = 12'288;
constexpr int kEarlierPageMost = 15;

}  // namespace

ChatTranscriptState& ChatTranscriptState::shared() {
  static ChatTranscriptState* const state = new ChatTranscriptState;
  return *state;
}

void ChatTranscriptState::grow(const QString& chatID, int growth, int total) {
  if (growth < 1) return;
  revealedByChat.modify([&](QHash<QString, int>& map) {
    const int current = map.value(chatID, total);
    map.insert(chatID, std::min(total, std::min(total, current) + growth));
  });
}

void ChatTranscriptState::setRevealed(const QString& chatID, std::optional<int> count) {
  revealedByChat.modify([&](QHash<QString, int>& map) {
    if (count) {
      map.insert(chatID, *count);
    } else {
      map.remove(chatID);
    }
  });
}

int ChatTailGrowth::step(const std::optional<QString>& newChatID, int newCount) {
  const int growth = newChatID && newChatID == chatID && count < newCount ? newCount - count : 0;
  chatID = newChatID;
  count = newCount;
  return growth;
}

qsizetype transcriptMessageBytes(const ChatMessage& message) {
  if (message.kind == ChatItemKind::toolCall || message.kind == ChatItemKind::toolResult) return 0;
  return message.text.toUtf8().size();
}

namespace {

// How many trailing messages of `messages[0, end)` a window takes: row-bearing messages count
// against `most` and `bytes` (the first always going in, at least `least` of them), while a tool
// result rides along free, its output being shown by its call's card. A count of every message
// would let a thousand results, which show nothing, fill the window and leave it empty.
int trailingWindow(const QList<ChatMessage>& messages, int end, int most, int least, qsizetype bytes) {
  int at = end;
  int rows = 0;
  qsizetype sum = 0;
  while (at > 0 && rows < most) {
    const ChatMessage& message = messages[at - 1];
    if (message.kind != ChatItemKind::toolResult) {
      sum += transcriptMessageBytes(message);
      if (rows >= least && sum > bytes) break;
      ++rows;
    }
    --at;
  }
  return end - at;
}

}  // namespace

int initialRevealCount(const QList<ChatMessage>& messages) {
  return trailingWindow(messages, int(messages.size()), kInitialRevealMost, kInitialRevealLeast, kInitialRevealBytes);
}

std::optional<int> revealEarlierPage(std::optional<int> revealed, const QList<ChatMessage>& messages) {
  const int n = int(messages.size());
  if (!revealed || *revealed >= n) return std::nullopt;
  const int shown = std::max(0, *revealed);
  const int taken = trailingWindow(messages, n - shown, kEarlierPageMost, 1, kEarlierPageBytes);
  return std::min(n, shown + std::max(taken, 1));
}

QSet<QString> runningToolCallIDs(const QList<ChatMessage>& messages, const QHash<QString, ChatMessage>& results,
                                 bool busy) {
  if (!busy) return {};
  qsizetype start = 0;
  for (qsizetype at = messages.size() - 1; at >= 0; --at) {
    const ChatMessage& message = messages[at];
    const bool endsTurn = message.role == ChatRole::user ||
                          (message.role == ChatRole::assistant && message.kind == ChatItemKind::text && !message.failed);
    if (endsTurn) {
      start = at + 1;
      break;
    }
  }
  for (qsizetype at = start; at < messages.size(); ++at) {
    const ChatMessage& message = messages[at];
    if (message.kind != ChatItemKind::toolCall) continue;
    if (message.toolCallID && results.contains(*message.toolCallID)) continue;
    if (message.toolCallID) return {*message.toolCallID};
    return {};
  }
  return {};
}

ToolCallPairing pairToolCalls(const QList<ChatMessage>& messages) {
  ToolCallPairing pairing;
  QHash<QString, QString> unanswered;  // tool call id → the call waiting for it
  for (const ChatMessage& message : messages) {
    if (!message.toolCallID) continue;
    if (message.kind == ChatItemKind::toolCall) {
      pairing.newestCallByID.insert(*message.toolCallID, message.id);
      unanswered.insert(*message.toolCallID, message.id);
    } else if (message.kind == ChatItemKind::toolResult) {
      if (const auto call = unanswered.constFind(*message.toolCallID); call != unanswered.cend()) {
        pairing.resultByCall.insert(*call, message.text);
        unanswered.erase(call);
      }
    }
  }
  return pairing;
}

}  // namespace Wendrift
