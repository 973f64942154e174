// What the document chrome asks of the model: the review and assistant states of a tab (its
// assistant's show and pin and its bottom panel are the view state's, shell/AppModel+ViewState.cpp).
#include "model/AppModel.h"

#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"

namespace Wendrift {

namespace {

const QString kMCPProfile = QStringLiteral("mcp");

}  // namespace

bool AppModel::isReviewingSuggestion(const QString& tabID) const {
  if (diffViewTabs->contains(tabID)) return true;
  if (!suggestionReviewTabs->contains(tabID)) return false;
  // The set may outlive its suggestion for a moment (a dismissed chat, a closed review); only a
  // pending suggestion of either kind holds the document still.
  const auto* edits = m_services.find<EditSuggestionsService>();
  if (edits && edits->pendingEditSuggestion(tabID)) return true;
  const auto* notebooks = m_services.find<NotebookSuggestionsService>();
  return notebooks && notebooks->pendingNotebookSuggestion(tabID);
}

std::optional<QString> AppModel::assistantDisabledReason(const QString& tabID) const {
  if (profileID(tabID) == kMCPProfile) return QStringLiteral("Assistant is disabled in the MCP profile");
  return std::nullopt;
}

}  // namespace Wendrift
