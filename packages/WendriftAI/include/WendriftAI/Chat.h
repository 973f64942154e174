#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include "WendriftAI/ChatReasoning.h"

namespace WendriftAI {

// One assistant conversation of a tab.
struct Chat {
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

}  // namespace WendriftAI
