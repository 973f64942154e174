// The model as the host of the assistant's tools.

#include "model/AppModel+Tools.h"

#include <WendriftAI/ChatEngine.h>

#include "assistant/AssistantTools.h"
#include "assistant/AssistantToolsService.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "parameters/ParametersService.h"

namespace Wendrift {

namespace {

class ModelAssistantToolHost final : public AssistantToolHost {
 public:
  explicit ModelAssistantToolHost(AppModel& model) : m_model(model) {}

  std::optional<TabKind> tabKind(const QString& tabID) const override {
    const std::optional<SessionTab> found = m_model.tab(tabID);
    return found ? std::optional<TabKind>(found->kind) : std::nullopt;
  }
  std::optional<QString> profileID(const QString& tabID) const override { return m_model.profileID(tabID); }
  bool isMCPSession(const QString& chatID) const override {
    return m_model.assistantToolsService().mcpSessions->contains(chatID);
  }
  WendriftAI::Capabilities toolCapabilities(const QString& tabID) const override {
    return m_model.assistantToolsService().toolCapabilities(tabID);
  }
  AssistantToolsService& toolsService() override { return m_model.assistantToolsService(); }
  WendriftAI::AgentChecklist& checklist() override { return m_model.chatEngine().checklist; }
  QString notebookOutline(const QString& tabID) const override { return m_model.documentStore().runs().notebookOutline(tabID); }
  QString queryEditorSource(const QString& tabID) const override {
    const QList<NotebookCell> cells = m_model.documentStore().cells(tabID);
    return cells.isEmpty() ? QString() : cells.first().source;
  }
  QString parametersDescription(const QString& tabID) const override {
    return m_model.parametersService().parametersDescription(tabID);
  }
  std::optional<QString> parameterSpecsRefusal(const QList<nlohmann::json>& specs, const QString& tabID) const override {
    const auto checked = m_model.parametersService().validatedParameters(specs, tabID);
    if (const auto* failure = std::get_if<ParamToolError>(&checked)) return failure->message;
    return std::nullopt;
  }
  WendriftKit::Task<QString> suggestEditorChanges(QString proposed, std::optional<QList<nlohmann::json>> specs,
                                                  ToolContext context) override {
    const QString original = queryEditorSource(context.tabID);
    QString reply = co_await m_model.service<EditSuggestionsService>().requestEditSuggestion(
        original, std::move(proposed), context.tabID, context.chatID, context.toolCallID, std::move(specs));
    co_return reply;
  }
  WendriftKit::Task<QString> suggestNotebookChanges(QList<nlohmann::json> operations,
                                                    std::optional<QList<nlohmann::json>> specs,
                                                    ToolContext context) override {
    QString reply = co_await m_model.service<NotebookSuggestionsService>().suggestNotebookChanges(
        std::move(operations), std::move(specs), context.tabID, context.chatID, context.toolCallID);
    co_return reply;
  }

 private:
  AppModel& m_model;
};

}  // namespace

std::unique_ptr<AssistantToolHost> makeAssistantToolHost(AppModel& model) {
  return std::make_unique<ModelAssistantToolHost>(model);
}

}  // namespace Wendrift
