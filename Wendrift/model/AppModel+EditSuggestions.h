#pragma once

#include <QString>

#include <optional>

#include "assistant/StagedSuggestionInfo.h"

namespace Wendrift {

class AppModel;
struct SuggestionHooks;

// The editor suggestions (assistant/EditSuggestions.h) among the model's services, over the
// documents, the parameters, the chat engine and the notifications; their suggestions follow
// every change of a document's text. Made at the end of start-up.
void createEditSuggestionServices(AppModel& model);
// The hooks both suggestion flows share, over the model.
void fillSuggestionHooks(AppModel& model, SuggestionHooks& hooks);

// Brings the review of the tab's suggestion (editor or notebook) on screen: the tab joins the
// reviewed tabs and becomes the active tab, and its parameters section opens when the suggestion
// changes parameters. The review itself shows while a suggestion for the tab is pending.
// Main thread only.
void openSuggestionReview(AppModel& model, const QString& tabID);

// What the suggestion staged by the chat's tool call is, for its row in the transcript; none
// when the call has none pending. Main thread only.
std::optional<StagedSuggestionInfo> stagedSuggestionInfo(AppModel& model, const QString& chatID,
                                                         const QString& toolCallID);

}  // namespace Wendrift
