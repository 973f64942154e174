// libFuzzer target over the response road: the body cut into chunks (their sizes taken from the
// input's first bytes, so a recorded stream is a seed as it stands), the line splitter, the
// error-frame check of each line, each family's parser and its finish.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/WireReplay.h"

namespace {

using namespace WendriftAI;

[[noreturn]] void broken(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s %.*s\n", what, int(detail.size()), detail.data());
  std::abort();
}

// The lines of the body fed in chunks; nothing when a line ran past the cap (the same for any cut).
std::optional<std::vector<std::string>> chunkedLines(std::string_view body, std::string_view sizes) {
  SSELineSplitter splitter;
  std::vector<std::string> lines;
  try {
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size(); ++i) {
      const std::size_t size = sizes.empty() ? body.size() : 1 + std::uint8_t(sizes[i % sizes.size()]);
      const std::size_t take = std::min(size, body.size() - at);
      splitter.feed(body.substr(at, take), lines);
      at += take;
    }
    if (const std::optional<std::string_view> last = splitter.finish()) lines.emplace_back(*last);
  } catch (const AIError&) {
    return std::nullopt;
  }
  return lines;
}

// The error-frame test without its shortcut: every "data:" payload parsed.
bool isFrameByFullParse(std::string_view line) {
  if (!line.starts_with("data:")) return false;
  line.remove_prefix(5);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  const nlohmann::json payload = nlohmann::json::parse(line, nullptr, false);
  return payload.is_object() && payload.contains("error");
}

void checkReply(const WireReplay::Replayed& got) {
  if (!got.reply) return;
  const AgentReply& reply = *got.reply;
  if (got.events.join(QString()) != reply.text) broken("text events joined differ from the reply text");
  for (const ToolCall& call : reply.toolCalls) {
    if (!nlohmann::json::parse(call.argumentsJSON.toStdString(), nullptr, false).is_object())
      broken("call arguments are no JSON object", call.argumentsJSON.toStdString());
  }
  if (reply.reasoningDetails && !nlohmann::json::parse(reply.reasoningDetails->toStdString(), nullptr, false).is_array())
    broken("reasoning details are no JSON array", reply.reasoningDetails->toStdString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<std::string>> whole = chunkedLines(body, {});
  const std::optional<std::vector<std::string>> cut = chunkedLines(body, body.substr(0, std::min<std::size_t>(size, 4)));
  if (whole != cut) broken("lines depend on where the chunks were cut");
  if (!whole) return 0;
  for (const std::string& line : *whole) {
    if (repairedUTF8(line) != line) broken("a line is not well-formed UTF-8", line);
    if (errorFrame(line).message.has_value() != isFrameByFullParse(line))
      broken("the error-frame check skipped a frame or took a line that is none", line);
  }
  for (const char* family : {"anthropic-", "responses-", "chat-completions-"}) {
    std::unique_ptr<ProviderResponseParsing> parser = WireReplay::parserFor(family);
    try {
      // The replay keeps the AIError of finish; anything else thrown escapes to here.
      checkReply(WireReplay::replay(*parser, *whole));
    } catch (const std::exception& error) {
      broken("a parser or its finish threw something other than an AIError:", error.what());
    }
  }
  return 0;
}
