#pragma once
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include <WendriftAI/ChatMessage.h>
#include <WendriftKit/Observable.h>

namespace Wendrift {

// How many of each chat's newest messages the transcript shows (no entry: all of them). One
// app-wide store in memory, shared by every panel that shows the chat, so a chat keeps its window
// when its panel goes and comes back.
//
// Threads: main thread only.
class ChatTranscriptState {
 public:
  static ChatTranscriptState& shared();

  // Every change notifies; `set` of an equal map notifies nobody.
  WendriftKit::Observable<QHash<QString, int>> revealedByChat;

  // Widens a chat's window by `growth` new messages at the bottom, never past `total`: a window
  // that shows everything stays so, a narrow one keeps its top row.
  void grow(const QString& chatID, int growth, int total);
  // Sets a chat's window (none removes the entry).
  void setRevealed(const QString& chatID, std::optional<int> count);
};

// The chat id and message count the transcript last saw, to tell new messages of the same chat
// from a switch of chats.
struct ChatTailGrowth {
  std::optional<QString> chatID;
  int count = 0;
  // The growth of the same chat since the last step (0 after a switch or a shrink); the record
  // then holds `chatID` and `newCount`.
  int step(const std::optional<QString>& chatID, int newCount);
  bool operator==(const ChatTailGrowth&) const = default;
};

// What a message costs against a window's byte budget: its text's UTF-8 bytes; tool calls and
// results cost nothing.
qsizetype transcriptMessageBytes(const WendriftAI::ChatMessage& message);

// The trailing messages shown when a transcript first appears: the last one always, then back
// while the text stays within 48 KiB, at least three and at most fifty. Tool results, which have
// no row of their own, come along without counting.
int initialRevealCount(const QList<WendriftAI::ChatMessage>& messages);

// The window after one earlier page: 1 to 15 more messages within 12 KiB of text, the newest
// hidden one taken whatever its size, tool results along without counting. None when the window
// already shows everything.
std::optional<int> revealEarlierPage(std::optional<int> revealed, const QList<WendriftAI::ChatMessage>& messages);

// The tool call of the current turn still waiting for its result (at most one), while the chat is
// busy.
QSet<QString> runningToolCallIDs(const QList<WendriftAI::ChatMessage>& messages,
                                 const QHash<QString, WendriftAI::ChatMessage>& results, bool busy);

// Which result answers which tool call, by position: a call's result is the first one with its
// id after it, before a newer call of the same id takes the id over. Keys are message ids.
struct ToolCallPairing {
  QHash<QString, QString> resultByCall;     // call message id → result text
  QHash<QString, QString> newestCallByID;   // tool call id → message id of its newest call
};
ToolCallPairing pairToolCalls(const QList<WendriftAI::ChatMessage>& messages);

}  // namespace Wendrift
