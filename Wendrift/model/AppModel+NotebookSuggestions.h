#pragma once

namespace Wendrift {

class AppModel;

// The notebook suggestions (assistant/NotebookSuggestions.h) among the model's services, over the
// documents, the parameters, the chat engine and the notifications; their suggestions follow
// every change of a notebook's cells. Made at the end of start-up, after the editor suggestions.
void createNotebookSuggestionServices(AppModel& model);

}  // namespace Wendrift
