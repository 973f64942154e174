#pragma once

#include <QDateTime>

#include <optional>

#include <WendriftAI/Chat.h>

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "chat": a stored Chat of a tab. `reasoning` holds ChatReasoning's text form.
// CHECK limits in characters: title 512, modelID 256, reasoning 256 (absent on stores whose column
// came from the "chat-reasoning" migration). The primary key is ON CONFLICT REPLACE.
struct ChatRow {
#define WENDRIFT_CHAT_ROW_FIELDS(FIELD)  \
  FIELD(tabID, QString)                  \
  FIELD(title, QString)                  \
  FIELD(icon, QString)                   \
  FIELD(modelID, std::optional<QString>) \
  FIELD(contextTokens, std::int64_t)     \
  FIELD(createdAt, QDateTime)            \
  FIELD(updatedAt, QDateTime)            \
  FIELD(reasoning, std::optional<QString>)
  WENDRIFT_BUILDER_TABLE(ChatRow, "chat", WENDRIFT_CHAT_ROW_FIELDS)
#undef WENDRIFT_CHAT_ROW_FIELDS

  static constexpr qsizetype kTitleLimit = 512;
  static constexpr qsizetype kModelIDLimit = 256;
  static constexpr qsizetype kReasoningLimit = 256;

  // The row of a chat: title, model text and reasoning text each cut to its limit in UTF-16
  // units on whole characters, so that no built row can break a CHECK; the reasoning text is
  // ChatReasoning::encoded, absent when the chat has no choice.
  static ChatRow make(const WendriftAI::Chat& chat);

  // The chat the row holds, its reasoning read with ChatReasoning::fromEncoded.
  WendriftAI::Chat chat() const;
};

}  // namespace Wendrift
