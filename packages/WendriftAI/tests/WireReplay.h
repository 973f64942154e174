#pragma once

// A recorded body through the road the wire client takes: lines, the error-frame check of each
// line, the parser, finish. Shared by the wire-format tests and the wire fuzzer.

#include <QStringList>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "WendriftAI/AIError.h"
#include "WendriftAI/AnthropicMessages.h"
#include "WendriftAI/ChatCompletions.h"
#include "WendriftAI/OpenAIResponses.h"
#include "WendriftAI/SSELineSplitter.h"
#include "WendriftAI/StreamError.h"

namespace WendriftAI::WireReplay {

struct Replayed {
  QStringList events;
  std::optional<AgentReply> reply;
  std::optional<AIError> error;

  std::optional<AIError::Kind> errorKind() const { return error ? std::optional(error->kind()) : std::nullopt; }
};

inline std::vector<std::string> lines(std::string_view body) {
  SSELineSplitter splitter;
  std::vector<std::string> out;
  splitter.feed(body, out);
  if (const std::optional<std::string_view> last = splitter.finish()) out.emplace_back(*last);
  return out;
}

inline Replayed replay(ProviderResponseParsing& parser, const std::vector<std::string>& lines) {
  Replayed out;
  QList<AgentStreamEvent> events;
  for (const std::string& line : lines) {
    if (std::optional<AIError> error = streamError(line)) {
      out.error = std::move(error);
      return out;
    }
    events.clear();
    parser.consume(line, events);
    for (const AgentStreamEvent& event : events) out.events.append(event.text);
  }
  try {
    out.reply = parser.finish();
  } catch (const AIError& error) {
    out.error = error;
  }
  return out;
}

#ifdef WENDRIFT_SOURCE_DIR
inline std::string fixture(const std::string& name) {
  std::ifstream file(std::string(WENDRIFT_SOURCE_DIR "/tests/fixtures/wire/") + name, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}
#endif

// The parser of the family a fixture's name starts with; none for a file of no family.
inline std::unique_ptr<ProviderResponseParsing> parserFor(std::string_view name) {
  if (name.starts_with("anthropic-")) return std::make_unique<AnthropicResponseParser>();
  if (name.starts_with("responses-")) return std::make_unique<OpenAIResponsesParser>();
  if (name.starts_with("chat-completions-")) return std::make_unique<DeepSeekResponseParser>();
  return nullptr;
}

}  // namespace WendriftAI::WireReplay
