#pragma once

#include <QString>

#include <optional>
#include <string_view>

#include "WendriftAI/AIError.h"

namespace WendriftAI {

// What one body line says about a provider failure. No message: the line is no error frame.
struct ErrorFrame {
  std::optional<QString> message;
  std::optional<QString> type;
  std::optional<double> retryAfter;

  bool operator==(const ErrorFrame&) const = default;
};

// A "data:" line whose payload (trimmed of spaces and tabs) is a JSON object with an "error"
// member of any value, null included, is an error frame; "[DONE]", other payloads and other lines
// are not. The message is "error"."message", else "error" itself when it is a text, else a fixed
// sentence; type and retry delay are read inside "error" only.
ErrorFrame errorFrame(std::string_view line);

// The failure an error frame ends the response with: contentFiltered for a "content_filter" type;
// a status 400 for a context-length failure (its type, or the phrases isContextLimitError knows),
// so the engine's context-limit handling sees it; http with the message and delay otherwise.
// Nothing for a line that is no error frame: that line belongs to the parser.
std::optional<AIError> streamError(std::string_view line);

}  // namespace WendriftAI
