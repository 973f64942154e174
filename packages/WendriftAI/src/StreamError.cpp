#include "WendriftAI/StreamError.h"

#include <nlohmann/json.hpp>

#include "WendriftAI/AITexts.h"

namespace WendriftAI {

namespace {

std::string_view trimmedOfBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Every line of the body is asked, and nearly none is an error frame: a payload whose text names
// no "error" key, literally or through a \u escape, cannot hold one, and is not parsed here. The
// parser that gets the line then parses it once.
bool mayHoldErrorMember(std::string_view payload) {
  return payload.find("error") != std::string_view::npos || payload.find("\\u") != std::string_view::npos;
}

}  // namespace

ErrorFrame errorFrame(std::string_view line) {
  if (!line.starts_with("data:")) return {};
  const std::string_view payload = trimmedOfBlanks(line.substr(5));
  // Only an object can be a frame; JSON may still open with whitespace of its own.
  const std::size_t opening = payload.find_first_not_of(" \t\r\n");
  if (opening == std::string_view::npos || payload[opening] != '{' || !mayHoldErrorMember(payload)) return {};
  const nlohmann::json object = nlohmann::json::parse(payload, nullptr, false);
  if (!object.is_object()) return {};
  const auto error = object.find("error");
  if (error == object.end()) return {};

  ErrorFrame frame;
  if (error->is_object()) {
    if (auto message = error->find("message"); message != error->end() && message->is_string())
      frame.message = QString::fromStdString(message->get<std::string>());
    if (auto type = error->find("type"); type != error->end() && type->is_string())
      frame.type = QString::fromStdString(type->get<std::string>());
    if (auto delay = error->find("retry_after_seconds"); delay != error->end() && delay->is_number())
      frame.retryAfter = delay->get<double>();
  } else if (error->is_string()) {
    frame.message = QString::fromStdString(error->get<std::string>());
  }
  if (!frame.message) frame.message = Texts::aiText(Texts::kMidStreamError);
  return frame;
}

std::optional<AIError> streamError(std::string_view line) {
  ErrorFrame frame = errorFrame(line);
  if (!frame.message) return std::nullopt;
  if (frame.type == u"content_filter") return AIError::of(AIError::Kind::contentFiltered);
  const bool namedContextLimit = frame.type == u"context_length_exceeded";
  AIError candidate = AIError::status(400, frame.type, *frame.message, frame.retryAfter);
  if (namedContextLimit || isContextLimitError(candidate)) return candidate;
  return AIError::http(std::move(*frame.message), frame.retryAfter);
}

}  // namespace WendriftAI
