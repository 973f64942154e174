// The model's side of the chat engine's host interface: the hosted models of the provider store
// with the backend session's token, the assistant's tools, the approvals and the persistence.

#include <WendriftAI/AssistantPrompt.h>
#include <WendriftAI/ChatEngine.h>
#include <WendriftAI/ChatEngineHost.h>

#include <QPointer>

#include "account/QuorvaneSession.h"
#include "assistant/ApprovalsService.h"
#include "assistant/ProviderStore.h"
#include "model/ChatCredentialProviding.h"
#include "assistant/AssistantTools.h"
#include "assistant/EditSuggestions.h"
#include "assistant/NotebookSuggestions.h"
#include "assistant/AssistantToolsService.h"
#include "model/AppModel.h"
#include "model/ModelNotifications.h"
#include "model/AppModel+Tools.h"
#include "model/ChatEngineHostAdapter.h"
#include "records/AppNotification.h"
#include "records/ProfileSnapshot.h"
#include "schema/SchemaStore.h"

namespace Wendrift {

namespace {

// Rows one run_query call shows the model.
constexpr std::int64_t kAssistantRowLimit = 50;

class ModelChatEngineHost final : public WendriftAI::ChatEngineHost {
 public:
  explicit ModelChatEngineHost(AppModel& model) : m_model(model), m_tools(makeAssistantToolHost(model)) {}

  // Slots 0 to 2.
  // The provider store is made after the host is linked, once the backend session has started.
  const ProviderStore* providers() const { return m_model.services().find<ProviderStore>(); }
  std::optional<WendriftAI::ModelRef> defaultModel() const override {
    return providers() ? providers()->resolvedDefaultModel() : std::nullopt;
  }
  WendriftKit::Task<std::optional<WendriftAI::ChatReplyConfig>> replyConfig(WendriftAI::Chat chat) override {
    if (!providers()) co_return std::nullopt;
    const std::optional<WendriftAI::ModelRef> model = providers()->effectiveModel(chat);
    if (!model || model->providerID != QLatin1String(ProviderStore::kBuiltInProviderID)) co_return std::nullopt;
    const std::shared_ptr<ChatCredentialProviding> credentials = m_model.service<ChatCredentials>().provider;
    if (!credentials || !credentials->isSignedIn()) co_return std::nullopt;
    QPointer<AppModel> self(&m_model);
    QString token;
    try {
      token = co_await credentials->accessToken();
    } catch (...) {
      co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    // The store may have changed while the token came: what it holds now counts.
    const ProviderStore& store = *providers();
    WendriftAI::ChatReplyConfig config;
    config.kind = WendriftAI::ProviderKind::openai;
    config.baseURL = ProviderStore::chatEndpoint(m_model.service<QuorvaneSession>().config().apiURL);
    config.secret = token;
    config.model = model->model;
    const auto capability = store.modelReasoning->constFind(model->model);
    config.reasoning = ProviderStore::reasoningRequest(
        capability == store.modelReasoning->cend() ? std::nullopt : std::optional(*capability), chat.reasoning);
    if (const auto& provider = store.builtInProvider.get()) {
      const auto limit = provider->modelMaxOutputs.constFind(model->model);
      if (limit != provider->modelMaxOutputs.cend()) config.maxOutput = *limit;
    }
    co_return config;
  }
  QString modelUnavailableMessage() const override {
    const QuorvaneSession& session = m_model.service<QuorvaneSession>();
    if (const auto& error = session.modelsError.get()) {
      if (session.modelsLoadFailed.get())
        return QString::fromUtf8("Can\u2019t reach Wendrift \u2014 check your connection and try again.");
      return QString::fromUtf8("Something went wrong \u2014 can\u2019t load models. Try again later. (") +
             error->shortCode() + u')';
    }
    return QStringLiteral("No AI model is available right now.");
  }

  // Slots 3 and 4.
  QList<WendriftAI::ToolSpec> toolSpecs(const QString& tabID) const override { return Wendrift::toolSpecs(*m_tools, tabID); }
  WendriftKit::Task<QString> runTool(WendriftAI::ToolCall call, QString tabID, QString chatID) override {
    return runToolCall(*m_tools, std::move(call), std::move(tabID), std::move(chatID));
  }

  // Slots 5 and 6.
  bool isAwaitingUser(const QString& chatID) const override {
    if (m_model.approvalsService().isAwaitingUser(chatID)) return true;
    const auto* suggestions = m_model.services().find<EditSuggestionsService>();
    if (suggestions && suggestions->isAwaitingUser(chatID)) return true;
    const auto* notebook = m_model.services().find<NotebookSuggestionsService>();
    return notebook && notebook->isAwaitingUser(chatID);
  }
  QString systemPrompt(bool toolsOffered, const std::optional<QString>& tabID) const override {
    const QString tab = tabID.value_or(QString());
    const WendriftAI::Capabilities capabilities = m_model.assistantToolsService().toolCapabilities(tab);
    return WendriftAI::AssistantPrompt::systemPrompt(toolsOffered, capabilities,
                                                     tabID ? databaseContext(m_model, tab) : std::nullopt,
                                                     kAssistantRowLimit);
  }

  // Slots 7 to 12: each change is written behind the user's work.
  void chatDidChange(const QString& chatID) override { m_model.persistChange(Persist::ChatChange{chatID}); }
  void activeChatDidChange(const QString& tabID) override { m_model.persistChange(Persist::ActiveChat{tabID}); }
  void messageDidChange(const QString& messageID, const QString& chatID) override {
    m_model.persistChange(Persist::Message{chatID, messageID});
  }
  void chatDeleted(const QString& chatID) override { m_model.persistChange(Persist::DeleteChat{chatID}); }
  void messageDeleted(const QString& messageID) override { m_model.persistChange(Persist::DeleteMessage{messageID}); }
  void messagesCleared(const QString& chatID) override { m_model.persistChange(Persist::ClearMessages{chatID}); }

  // Slots 13 and 14.
  void notifyAssistantReplied(const QString& chatID, const QString& messageID, const QString& tabID,
                              const QString& title) override {
    m_model.service<ModelNotifications>().notifyAssistantReplied(chatID, messageID, tabID, title);
  }
  void notifyAssistantFailed(const QString& chatID, const QString& messageID, const QString& tabID,
                             const QString& title) override {
    m_model.service<ModelNotifications>().notifyAssistantFailed(chatID, messageID, tabID, title);
  }

  // Slot 15.
  void openAISettings() override { m_model.openAISettings(); }

 private:
  AppModel& m_model;
  std::unique_ptr<AssistantToolHost> m_tools;
};

}  // namespace

std::unique_ptr<WendriftAI::ChatEngineHost> makeChatEngineHost(AppModel& model) {
  return std::make_unique<ModelChatEngineHost>(model);
}

std::optional<QString> databaseContext(const AppModel& model, const QString& tabID) {
  const std::optional<Connection> connection = model.connection(tabID);
  if (!connection) return std::nullopt;
  const auto& infos = model.schemaStore().databaseInfoByConnection.get();
  const auto found = infos.constFind(connection->id);
  if (found == infos.cend()) return std::nullopt;
  return found->assistantContext();
}

}  // namespace Wendrift
