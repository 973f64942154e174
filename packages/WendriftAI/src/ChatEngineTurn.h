#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "WendriftAI/AgentTypes.h"
#include "WendriftAI/ChatEngine.h"
#include "WendriftAI/ChatEngineHost.h"

namespace WendriftAI {

// What the rounds of one reply share: fixed at the hand-over, except the secret (a renewal
// replaces it), the transcript (the rounds append to it) and the turn's in-out values.
struct ChatEngine::ReplyTurn {
  QString chatID;
  QString tabID;
  std::int64_t generation = 0;
  ChatReplyConfig config;
  QString secret;
  QString system;
  QList<ToolSpec> tools;
  QList<AgentMessage> transcript;
  std::shared_ptr<TranscriptEncodeCache> cache = std::make_shared<TranscriptEncodeCache>();
  QString turnID;
  // The newest usage a final reply of the turn reported.
  std::optional<std::int64_t> lastUsage;
  // The partial reply a failed stream left stored, until a retry removes it.
  std::optional<QString> liveMessageID;

  // The request of the turn's next round.
  AIRequest streamRequest() const;
};

}  // namespace WendriftAI
