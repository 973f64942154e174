#pragma once

#include <QList>

#include "WendriftAI/AgentTypes.h"
#include "WendriftAI/ChatMessage.h"

namespace WendriftAI {

// A chat's stored items as a provider transcript: every assistant turn with calls is followed by
// one result per call in order, no call id twice, no result without its call, no two user turns
// side by side. Failed replies and unresolved notices leave no trace; a notice resolved to a
// button with injected text becomes a user turn. Pure; never fails.
QList<AgentMessage> buildTranscript(const QList<ChatMessage>& messages);

}  // namespace WendriftAI
