// Past editor suggestions staged again from the chat transcript, and what the transcript shows
// of a staged one.

#include "assistant/EditSuggestions.h"
#include "assistant/ToolArgs.h"

namespace Wendrift {

void EditSuggestionsService::reopenEditSuggestion(const QString& tabID, const QString& chatID,
                                                  const QString& toolCallID,
                                                  const std::optional<QString>& argumentsJSON) {
  if (!argumentsJSON) return;
  if (isAwaitingUser(chatID) || (m_hooks.chatAwaitingUser && m_hooks.chatAwaitingUser(chatID))) return;
  // One suggestion per tab: another chat's would be hidden behind this one in the review.
  if (const std::optional<PendingEditSuggestion> live = pendingEditSuggestion(tabID); live && live->chatID != chatID)
    return;
  // A document still being read has no text yet to diff against.
  if (m_hooks.documentLoading(tabID)) return;
  const ToolArgs args = ToolArgs::parse(*argumentsJSON);
  const auto sql = args.raw.find("sql");
  if (sql == args.raw.end() || !sql->is_string()) return;
  const QString proposed = QString::fromStdString(sql->get<std::string>());
  if (EditDiff::refusal(proposed)) return;
  std::optional<QList<nlohmann::json>> specs = args.objectArray("parameters");

  const std::optional<NotebookCell> cell = m_hooks.firstCell(tabID);
  const QString current = cell ? cell->source : QString();
  EditSuggestion suggestion{current, proposed, EditDiff::segments(current, proposed)};
  const bool parameterChanges = specs && !specs->isEmpty() && m_hooks.specsChangeParameters(*specs, tabID);
  if (suggestion.hunks().isEmpty() && !parameterChanges) return;

  // A past call's tool has long had its answer: nothing is resumed.
  PendingEditSuggestion pending = makePending(std::move(suggestion), std::move(specs), tabID, chatID, toolCallID);
  pending.isHistorical = true;
  pendingSuggestionsByChat.modify([&](QHash<QString, PendingEditSuggestion>& map) { map.insert(chatID, pending); });
  if (m_hooks.notify) m_hooks.notify(pending.id, tabID);
  if (m_hooks.openReview) m_hooks.openReview(tabID);
}

std::optional<StagedSuggestionInfo> EditSuggestionsService::stagedSuggestionInfo(const QString& chatID,
                                                                                 const QString& toolCallID) const {
  const std::optional<PendingEditSuggestion> pending = pendingEditSuggestion(chatID, toolCallID);
  if (!pending) return std::nullopt;
  StagedSuggestionInfo info{pending->tabID, pending->editorName, QStringLiteral("parameter changes")};
  if (!pending->isParameterOnly()) {
    const EditSuggestion& suggestion = pending->suggestion;
    const qsizetype edits = suggestion.hunks().size();
    info.summary = lineCountsText(suggestion) + QStringLiteral(" \u00b7 ") +
                   QString::number(edits) + QStringLiteral(" edit") + (edits == 1 ? QString() : QStringLiteral("s"));
  }
  return info;
}

}  // namespace Wendrift
