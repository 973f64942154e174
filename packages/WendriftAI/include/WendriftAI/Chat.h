#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include "WendriftAI/ChatReasoning.h"

namespace WendriftAI {

// One assistant conversation of a tab.
struct Chat {
  // The title of a new or reset chat until it is named.
  static QString defaultTitle();

  QString id;
  QString tabID;
  QString title;
  // A short emoji shown beside the title.
  QString icon;
  // The chat's own model: provider id, U+0001, model name; none means the default model.
  std::optional<QString> modelID;
  // None means the provider's default.
  std::optional<ChatReasoning> reasoning;
  // Context size in tokens as last reported at the end of a turn.
  std::int64_t contextTokens = 0;
  QDateTime createdAt;
  QDateTime updatedAt;

  bool operator==(const Chat&) const = default;
};

// The reply text being streamed into a chat and the id of the message that shows it.
struct LiveReply {
  QString messageID;
  QString text;

  bool operator==(const LiveReply&) const = default;
};

// One step of a chat's agent checklist.
struct ChecklistItem {
  QString id;
  QString text;
  bool done = false;

  bool operator==(const ChecklistItem&) const = default;
};

}  // namespace WendriftAI
