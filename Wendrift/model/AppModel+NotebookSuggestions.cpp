// The model's side of the assistant's notebook suggestions.

#include "model/AppModel+NotebookSuggestions.h"

#include <QPointer>

#include "assistant/ApprovalsService.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "documents/DocumentStore.h"
#include "model/AppModel+EditSuggestions.h"
#include "model/AppModel.h"

namespace Wendrift {

void createNotebookSuggestionServices(AppModel& model) {
  NotebookSuggestionsService::Hooks hooks;
  AppModel* m = &model;
  fillSuggestionHooks(model, hooks);
  hooks.chatAwaitingUser = [m](const QString& chatID) {
    if (m->approvalsService().isAwaitingUser(chatID)) return true;
    const auto* edits = m->services().find<EditSuggestionsService>();
    return edits && edits->isAwaitingUser(chatID);
  };
  hooks.openReview = [m](const QString& tabID) { openSuggestionReview(*m, tabID); };
  auto& suggestions = model.services().emplace<NotebookSuggestionsService>(std::move(hooks), model.documentStore(),
                                                                           model.suggestionReviewTabs);

  // The user's own edits, an undo or a restored version may make a staged batch moot.
  QPointer<NotebookSuggestionsService> target(&suggestions);
  model.documentStore().documentsByTab.subscribe(&suggestions, [target] {
    if (!target) return;
    QSet<QString> tabs;
    for (const PendingNotebookSuggestion& pending : target->pendingNotebookSuggestionsByChat.get())
      tabs.insert(pending.tabID);
    for (const QString& tabID : tabs) target->reconcilePendingNotebookSuggestion(tabID);
  });
}

}  // namespace Wendrift
