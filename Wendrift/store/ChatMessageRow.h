#pragma once

#include <QDateTime>

#include <optional>

#include <WendriftAI/ChatMessage.h>

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "chatMessage": a stored ChatMessage. `role` and `kind` hold the enumerations'
// words, `systemActions` the JSON text of SystemAction::encodeList, `seq` the message's 1-based
// place in its chat (filled by the store's message write, empty in a built row). `text` holds at
// most 5,000,000 characters (CHECK). The primary key is ON CONFLICT REPLACE.
struct ChatMessageRow {
#define WENDRIFT_CHAT_MESSAGE_ROW_FIELDS(FIELD)   \
  FIELD(chatID, QString)                          \
  FIELD(role, QString)                            \
  FIELD(text, QString)                            \
  FIELD(createdAt, QDateTime)                     \
  FIELD(kind, QString)                            \
  FIELD(toolCallID, std::optional<QString>)       \
  FIELD(toolName, std::optional<QString>)         \
  FIELD(toolArgs, std::optional<QString>)         \
  FIELD(failed, bool)                             \
  FIELD(seq, std::optional<std::int64_t>)         \
  FIELD(reasoningDetails, std::optional<QString>) \
  FIELD(systemActions, std::optional<QString>)    \
  FIELD(resolvedAction, std::optional<QString>)   \
  FIELD(onUserInput, std::optional<QString>)
  WENDRIFT_BUILDER_TABLE(ChatMessageRow, "chatMessage", WENDRIFT_CHAT_MESSAGE_ROW_FIELDS)
#undef WENDRIFT_CHAT_MESSAGE_ROW_FIELDS

  static constexpr qsizetype kTextLimit = 5000000;

  // The row of a message, with `seq` empty: the text cut to kTextLimit UTF-16 units on whole
  // characters, an absent or empty action list (or one that cannot be encoded) as NULL. The
  // message's `stopped` and `transient` flags are not stored. Pure; never fails.
  static ChatMessageRow make(const WendriftAI::ChatMessage& message);

  // The message the row holds: a role word other than "user" and "tool" reads as assistant, an
  // unknown kind word as text, unreadable actions as none; `stopped` and `transient` false.
  WendriftAI::ChatMessage message() const;
};

}  // namespace Wendrift
