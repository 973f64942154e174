#pragma once

namespace Wendrift {

class AppModel;
struct SuggestionHooks;

// The editor suggestions (assistant/EditSuggestions.h) among the model's services, over the
// documents, the parameters, the chat engine and the notifications; their suggestions follow
// every change of a document's text. Made at the end of start-up.
void createEditSuggestionServices(AppModel& model);
// The hooks both suggestion flows share, over the model.
void fillSuggestionHooks(AppModel& model, SuggestionHooks& hooks);

}  // namespace Wendrift
