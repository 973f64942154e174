#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "WendriftAI/Capabilities.h"

namespace WendriftAI {

// The fixed instructions handed to the model: the system prompt of a reply, chosen piece by piece
// from what the user lets the assistant do, and the title and hand-off prompts. Pure.
namespace AssistantPrompt {

QString systemPrompt(bool toolsOffered, const Capabilities& capabilities, const std::optional<QString>& schema,
                     std::int64_t rowLimit);
QString accessSection(const Capabilities& capabilities);
QString toolSection(const Capabilities& capabilities, std::int64_t rowLimit);
QString planning();
QString titlePrompt();
QString handoffPrompt();

}  // namespace AssistantPrompt

}  // namespace WendriftAI
