// The model's side of the assistant's notebook suggestions.

#include "model/AppModel+NotebookSuggestions.h"

#include <QPointer>

#include <WendriftAI/ChatEngine.h>

#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "documents/DocumentStore.h"
#include "model/AppModel+Notifications.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"
#include "parameters/ParameterSpecs.h"
#include "parameters/ParametersService.h"

namespace Wendrift {

void createNotebookSuggestionServices(AppModel& model) {
  NotebookSuggestionsService::Hooks hooks;
  AppModel* m = &model;
  hooks.tab = [m](const QString& tabID) { return m->tab(tabID); };
  hooks.writeEditorLevel = [m](const QString& tabID) { return m->assistantToolsService().canWriteEditor(tabID); };
  hooks.applyParameterSpecs = [m](const QList<nlohmann::json>& specs, const QString& tabID) {
    return m->parametersService().applyParameterSpecs(specs, tabID);
  };
  hooks.specsChangeParameters = [m](const QList<nlohmann::json>& specs, const QString& tabID) {
    return m->parametersService().parameterSpecsChangeParameters(specs, tabID);
  };
  hooks.specsChangeOptionQueries = [m](const QList<nlohmann::json>& specs, const QString& tabID) {
    return specsChangeOptionQueries(specs, m->documentStore().parametersByTab->value(tabID));
  };
  hooks.setTurnEndDirective = [m](const QString& text, const QString& chatID) {
    m->chatEngine().setTurnEndDirective(text, chatID);
  };
  hooks.notify = [m](const QString& ref, const QString& tabID) { m->service<ModelNotifications>().notifySuggestion(ref, tabID); };
  hooks.dismissNotice = [m](const QString& ref) { m->service<NotificationsStore>().dismissSuggestion(ref); };
  hooks.chatAwaitingUser = [m](const QString& chatID) {
    if (m->approvalsService().isAwaitingUser(chatID)) return true;
    const auto* edits = m->services().find<EditSuggestionsService>();
    return edits && edits->isAwaitingUser(chatID);
  };
  hooks.openReview = [m](const QString& tabID) {
    m->suggestionReviewTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
    if (m->activeTabID() != tabID) m->switchToTab(tabID);
  };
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
