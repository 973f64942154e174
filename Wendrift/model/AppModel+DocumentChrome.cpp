// What the document chrome asks of the model: the review and assistant states of a tab (its
// assistant's show and pin and its bottom panel are the view state's, shell/AppModel+ViewState.cpp).
#include "model/AppModel.h"


namespace Wendrift {

namespace {

const QString kMCPProfile = QStringLiteral("mcp");

}  // namespace

bool AppModel::isReviewingSuggestion(const QString& tabID) const {
  return suggestionReviewTabs->contains(tabID) || diffViewTabs->contains(tabID);
}

std::optional<QString> AppModel::assistantDisabledReason(const QString& tabID) const {
  if (profileID(tabID) == kMCPProfile) return QStringLiteral("Assistant is disabled in the MCP profile");
  return std::nullopt;
}

}  // namespace Wendrift
