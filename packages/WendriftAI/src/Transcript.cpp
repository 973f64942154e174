#include "WendriftAI/Transcript.h"

#include <QHash>
#include <QSet>

namespace WendriftAI {

namespace {

struct OpenTurn {
  std::optional<QString> text;
  QList<ToolCall> calls;
  std::optional<QString> reasoning;
};

void closeTurn(OpenTurn& turn, const QHash<QString, const ChatMessage*>& results, QList<AgentMessage>& out) {
  if ((!turn.text || turn.text->isEmpty()) && turn.calls.isEmpty()) {
    turn = {};
    return;
  }
  out.append(AgentMessage::assistant(turn.text.value_or(QString()), turn.calls, turn.reasoning));
  if (!turn.calls.isEmpty()) {
    QList<ToolResult> answered;
    answered.reserve(turn.calls.size());
    for (const ToolCall& call : turn.calls) {
      const ChatMessage* result = results.value(call.id, nullptr);
      answered.append(ToolResult{call.id, result && result->toolName ? *result->toolName : call.name,
                                 result ? result->text : QString()});
    }
    out.append(AgentMessage::toolResultsOf(std::move(answered)));
  }
  turn = {};
}

}  // namespace

QList<AgentMessage> buildTranscript(const QList<ChatMessage>& messages) {
  QHash<QString, const ChatMessage*> results;
  for (const ChatMessage& message : messages) {
    if (message.kind == ChatItemKind::toolResult && message.toolCallID && !results.contains(*message.toolCallID)) {
      results.insert(*message.toolCallID, &message);
    }
  }
  QSet<QString> sent;
  OpenTurn turn;
  QList<AgentMessage> converted;
  for (const ChatMessage& message : messages) {
    switch (message.kind) {
      case ChatItemKind::text:
        if (message.failed) break;
        closeTurn(turn, results, converted);
        if (message.role == ChatRole::user) {
          converted.append(AgentMessage::user(message.text));
        } else {
          turn.text = message.text;
          turn.reasoning = message.reasoningDetails;
        }
        break;
      case ChatItemKind::toolCall: {
        if (!message.toolCallID || !results.contains(*message.toolCallID) || sent.contains(*message.toolCallID)) break;
        sent.insert(*message.toolCallID);
        if (!turn.reasoning) turn.reasoning = message.reasoningDetails;
        turn.calls.append(ToolCall{*message.toolCallID, message.toolName.value_or(QString()),
                                   message.toolArgs.value_or(QStringLiteral("{}"))});
        break;
      }
      case ChatItemKind::toolResult:
        break;
      case ChatItemKind::system: {
        const std::optional<QString> injected = message.resolvedInjectedText();
        if (!injected || injected->isEmpty()) break;
        closeTurn(turn, results, converted);
        converted.append(AgentMessage::user(*injected));
        break;
      }
    }
  }
  closeTurn(turn, results, converted);

  QList<AgentMessage> merged;
  merged.reserve(converted.size());
  for (AgentMessage& entry : converted) {
    if (entry.kind == AgentMessage::Kind::user && !merged.isEmpty() && merged.last().kind == AgentMessage::Kind::user) {
      merged.last().text += QStringLiteral("\n\n") + entry.text;
    } else {
      merged.append(std::move(entry));
    }
  }
  return merged;
}

}  // namespace WendriftAI
