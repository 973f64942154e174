// The model's side of the assistant's editor suggestions.

#include "model/AppModel+EditSuggestions.h"

#include <QPointer>

#include <WendriftAI/ChatEngine.h>
#include <WendriftAI/ChatEngineHost.h>

#include "assistant/AssistantToolsService.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "documents/DocumentStore.h"
#include "documents/viewstate/TabViewStateService.h"
#include "model/ModelNotifications.h"
#include "model/AppModel.h"
#include "notifications/NotificationsStore.h"
#include "parameters/ParameterSpecs.h"
#include "parameters/ParametersService.h"

namespace Wendrift {

void fillSuggestionHooks(AppModel& model, SuggestionHooks& hooks) {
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
}

void createEditSuggestionServices(AppModel& model) {
  EditSuggestionsService::Hooks hooks;
  AppModel* m = &model;
  fillSuggestionHooks(model, hooks);
  hooks.documentLoading = [m](const QString& tabID) { return m->documentStore().isPending(tabID); };
  hooks.firstCell = [m](const QString& tabID) -> std::optional<NotebookCell> {
    const QList<NotebookCell> cells = m->documentStore().cells(tabID);
    if (cells.isEmpty()) return std::nullopt;
    return cells.first();
  };
  hooks.writeCell = [m](const QString& cellID, const QString& text, const QString& tabID) {
    m->documentStore().updateCellSource(cellID, text, tabID, /*external=*/true);
  };
  hooks.chatAwaitingUser = [m](const QString& chatID) {
    const WendriftAI::ChatEngineHost* host = m->chatEngine().host();
    return host && host->isAwaitingUser(chatID);
  };
  hooks.openReview = [m](const QString& tabID) { openSuggestionReview(*m, tabID); };
  auto& suggestions = model.services().emplace<EditSuggestionsService>(std::move(hooks), model.suggestionReviewTabs);

  model.parametersService().setPendingSuggestionSpecs([target = QPointer<EditSuggestionsService>(&suggestions), m](
                                                          const QString& tabID) -> std::optional<QList<nlohmann::json>> {
    if (!target) return std::nullopt;
    if (const std::optional<PendingEditSuggestion> pending = target->pendingEditSuggestion(tabID))
      return pending->parameterSpecs.value_or(QList<nlohmann::json>());
    // A notebook's batch, made after this service.
    if (const auto* notebook = m->services().find<NotebookSuggestionsService>())
      if (const std::optional<PendingNotebookSuggestion> pending = notebook->pendingNotebookSuggestion(tabID))
        return pending->parameterSpecs.value_or(QList<nlohmann::json>());
    return std::nullopt;
  });

  // The user's own edits, an undo or a restored version may make a staged suggestion moot.
  QPointer<EditSuggestionsService> target(&suggestions);
  model.documentStore().documentsByTab.subscribe(&suggestions, [target] {
    if (!target) return;
    QSet<QString> tabs;
    for (const PendingEditSuggestion& pending : target->pendingSuggestionsByChat.get()) tabs.insert(pending.tabID);
    for (const QString& tabID : tabs) target->reconcilePendingEditSuggestion(tabID);
  });
}

void openSuggestionReview(AppModel& model, const QString& tabID) {
  model.suggestionReviewTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); });
  if (model.activeTabID() != tabID) model.switchToTab(tabID);
  // Asked after the tab joined the reviewed tabs: only then are the suggestion's parameters its changes.
  if (model.parametersService().parameterChanges(tabID)) {
    model.tabViewStateService().setBottomOpen(true, tabID);
    model.tabViewStateService().setBottomSection(QStringLiteral("params"), tabID);
  }
}

std::optional<StagedSuggestionInfo> stagedSuggestionInfo(AppModel& model, const QString& chatID,
                                                         const QString& toolCallID) {
  if (const auto* suggestions = model.services().find<EditSuggestionsService>())
    if (std::optional<StagedSuggestionInfo> info = suggestions->stagedSuggestionInfo(chatID, toolCallID)) return info;
  if (const auto* notebooks = model.services().find<NotebookSuggestionsService>())
    if (const std::optional<PendingNotebookSuggestion> pending = notebooks->pendingNotebookSuggestion(chatID, toolCallID))
      return StagedSuggestionInfo{pending->tabID, pending->editorName, notebookSuggestionSummary(*pending)};
  return std::nullopt;
}

}  // namespace Wendrift
