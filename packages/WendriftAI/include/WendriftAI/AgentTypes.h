#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "WendriftAI/ToolCall.h"

namespace WendriftAI {

// The output of one tool call, sent back to the model.
struct ToolResult {
  // The id of the ToolCall it answers.
  QString id;
  QString name;
  QString content;

  bool operator==(const ToolResult&) const = default;
};

// One entry of a provider-neutral transcript: a user turn, an assistant turn (its text, the calls
// it made, the provider's reasoning items) or the results of the preceding assistant's calls.
struct AgentMessage {
  enum class Kind { user, assistant, toolResults };
  Kind kind = Kind::user;
  // user: the text; assistant: the visible text.
  QString text;
  QList<ToolCall> toolCalls;
  std::optional<QString> reasoningDetails;
  QList<ToolResult> results;

  static AgentMessage user(QString text) { return {Kind::user, std::move(text), {}, std::nullopt, {}}; }
  static AgentMessage assistant(QString text, QList<ToolCall> calls, std::optional<QString> reasoning) {
    return {Kind::assistant, std::move(text), std::move(calls), std::move(reasoning), {}};
  }
  static AgentMessage toolResultsOf(QList<ToolResult> results) {
    return {Kind::toolResults, {}, {}, std::nullopt, std::move(results)};
  }

  bool operator==(const AgentMessage&) const = default;
};

// The finished turn of the model for one request.
struct AgentReply {
  QString text;
  QList<ToolCall> toolCalls;
  // Tokens the exchange occupied in the model's context, as the provider reported them.
  std::optional<std::int64_t> usage;
  std::optional<QString> reasoningDetails;
  // The provider stopped the output at its output limit.
  bool truncated = false;

  bool operator==(const AgentReply&) const = default;
};

// One event of a reply stream: any number of text pieces, then one reply.
struct AgentStreamEvent {
  enum class Kind { text, reply };
  Kind kind = Kind::text;
  QString text;
  AgentReply reply;

  static AgentStreamEvent textEvent(QString delta) { return {Kind::text, std::move(delta), {}}; }
  static AgentStreamEvent replyEvent(AgentReply reply) { return {Kind::reply, {}, std::move(reply)}; }

  bool operator==(const AgentStreamEvent&) const = default;
};

// The request builders' memo of one reply: the provider message objects of the transcript
// entries encoded so far, so that each round encodes only what it added. One cache belongs to one
// reply of one chat and is shared by reference between the reply and the builders (one at a time).
struct TranscriptEncodeCache {
  std::vector<nlohmann::json> rows;
  // How many transcript entries, from the start, have their objects in `rows`.
  std::int64_t consumed = 0;
  // How many entries were encoded over the cache's life; nothing decides on it.
  std::int64_t encodes = 0;
};

}  // namespace WendriftAI
