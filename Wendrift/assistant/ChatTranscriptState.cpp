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

int initialRevealCount(const QList<ChatMessage>& messages) {
  const int n = int(messages.size());
  if (n <= 1) return n;
  qsizetype total = transcriptMessageBytes(messages.last());
  int taken = 1;
  bool crossed = false;
  const int walk = std::min(n - 1, kInitialRevealMost - 1);
  for (int back = 1; back <= walk; ++back) {
    total += transcriptMessageBytes(messages[n - 1 - back]);
    if (total > kInitialRevealBytes) {
      crossed = true;
      break;
    }
    ++taken;
  }
  const int k = crossed ? taken : std::min(n, kInitialRevealMost);
  return std::min(n, std::max(k, kInitialRevealLeast));
}

std::optional<int> revealEarlierPage(std::optional<int> revealed, const QList<ChatMessage>& messages) {
  const int n = int(messages.size());
  if (!revealed || *revealed >= n) return std::nullopt;
  const int hidden = n - std::max(0, *revealed);
  qsizetype sum = transcriptMessageBytes(messages[hidden - 1]);
  int taken = 1;
  for (int at = hidden - 2; at >= 0 && taken < std::min(hidden, kEarlierPageMost); --at) {
    sum += transcriptMessageBytes(messages[at]);
    if (sum > kEarlierPageBytes) break;
    ++taken;
  }
  return std::min(n, std::max(0, *revealed) + std::max(taken, 1));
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

}  // namespace Wendrift
