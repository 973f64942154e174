// The model's side of the local agent server: control, token, snippets, sessions' documents and
// the management tools.

#include "model/ModelMCP.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <WendriftAI/ChatEngine.h>
#include <WendriftAI/ChatEngineHost.h>
#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/TextUtilities.h>

#include "assistant/ApprovalsService.h"
#include "assistant/AssistantTools.h"
#include "assistant/AssistantToolsService.h"
#include "database/SecretStoring.h"
#include "database/service/ConnectionsService.h"
#include "documents/DocumentStore.h"
#include "documents/DocumentValidator.h"
#include "mcp/MCPManagementTools.h"
#include "mcp/MCPNotebookFormat.h"
#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "records/Profile.h"
#include "settings/SettingsService.h"
#include "store/CellContentRow.h"
#include "store/service/ContentLoadService.h"

namespace Wendrift {

namespace {

const QString kMCPTokenKey = QStringLiteral("mcp:token");
constexpr std::uint32_t kMCPProfileAccent = 0x8A63D2;
constexpr int kMCPTitleLimit = 32;
constexpr double kMCPApprovalLifetime = 600.0;

std::optional<QString> stringArgument(const nlohmann::json& arguments, const char* key) {
  const auto found = arguments.find(key);
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

// The "parameters" argument when it is an array of objects; none otherwise (then ignored).
std::optional<QList<nlohmann::json>> parameterSpecsArgument(const nlohmann::json& arguments) {
  const auto found = arguments.find("parameters");
  if (found == arguments.end() || !found->is_array()) return std::nullopt;
  QList<nlohmann::json> specs;
  for (const nlohmann::json& spec : *found) {
    if (!spec.is_object()) return std::nullopt;
    specs.append(spec);
  }
  return specs;
}

QString markersText(const QList<DocumentParameter>& parameters) {
  QStringList markers;
  for (const DocumentParameter& parameter : parameters) markers.append(QLatin1Char(':') + parameter.name);
  return markers.join(QStringLiteral(", "));
}

MCPToolResult failure(const QString& text) { return {text, true}; }

const QString kContentUnreadable =
    QStringLiteral("The document's saved content could not be read — nothing changed. Try again in a moment.");

// The store keeps a cell's source up to this length; a longer text would be saved cut.
QString overLongSource(const QString& what) {
  return what + QStringLiteral(" is longer than a document keeps (") +
         QLocale(QLocale::English).toString(CellContentRow::kSourceLimit) +
         QStringLiteral(" characters) — nothing changed. Shorten it and retry.");
}
MCPToolResult success(const QString& text) { return {text, false}; }

}  // namespace

ModelMCP::ModelMCP(AppModel& model)
    : m_model(model), m_dispatch(*this, model.assistantToolsService().mcpSessions) {}

ModelMCP::~ModelMCP() {
  if (m_server) m_server->stop();
}

// ---- Server control ----

void ModelMCP::setMCPEnabled(bool on) {
  SettingsService& settings = m_model.settingsService();
  if (settings.mcpEnabled.get() == on) return;
  settings.mcpEnabled.set(on);
  if (on) {
    startMCPServer();
  } else {
    stopMCPServer();
    if (m_model.activeProfileID.get() == kMCPProfileID) {
      for (const Profile& profile : m_model.profiles.get()) {
        if (profile.id == kMCPProfileID) continue;
        m_model.switchProfile(profile.id);
        break;
      }
    }
  }
  m_model.persistChange(Persist::AppMeta{});
}

void ModelMCP::startMCPServer() {
  if (m_server) return;
  ensureMCPProfile();
  const int port = m_model.settingsService().mcpPort.get();
  QPointer<ModelMCP> self(this);
  auto server = std::make_unique<MCPServer>(
      quint16(port), mcpToken(),
      [self](QByteArray body, std::optional<QString> sessionID) -> WendriftKit::Task<MCPServer::Reply> {
        if (!self) return [](std::optional<QString> session) -> WendriftKit::Task<MCPServer::Reply> {
          co_return MCPServer::Reply{std::nullopt, std::move(session)};
        }(std::move(sessionID));
        return self->handleMCPRequest(std::move(body), std::move(sessionID));
      },
      [self](const QString& approvalID) {
        return self && self->m_model.approvalsService().presentMCPApproval(approvalID);
      });
  const QString status = server->start();
  mcpServerStatus.set(status);
  if (server->isListening()) m_server = std::move(server);
}

void ModelMCP::stopMCPServer() {
  if (m_server) {
    m_server->stop();
    m_server.reset();
  }
  mcpServerStatus.set(QStringLiteral("stopped"));
}

// ---- Token and snippets ----

QString ModelMCP::newMCPToken() {
  QString joined = WendriftAI::uuidV7String() + WendriftAI::uuidV7String();
  return joined.remove(QLatin1Char('-')).toLower();
}

QString ModelMCP::mcpToken() {
  if (m_token) return *m_token;
  SecretStoring& secrets = m_model.connectionsService().secretStore();
  // The launch's read of the keyring first; the keyring itself only when that found none (it may
  // have been locked then).
  std::optional<QString> stored = m_model.connectionsService().secretReadAtLaunch(kMCPTokenKey);
  if (!stored || stored->isEmpty()) stored = secrets.read(kMCPTokenKey);
  if (stored && !stored->isEmpty()) {
    m_token = *stored;
    return *m_token;
  }
  m_token = newMCPToken();
  try {
    secrets.write(*m_token, kMCPTokenKey);
    tokenStoreError.set(std::nullopt);
  } catch (const std::exception&) {
    tokenStoreError.set(QStringLiteral(
        "The access token could not be saved in the keyring; it works until Wendrift quits, then a new one is made."));
  }
  return *m_token;
}

std::optional<QString> ModelMCP::regenerateMCPToken() {
  const QString next = newMCPToken();
  try {
    m_model.connectionsService().secretStore().write(next, kMCPTokenKey);
  } catch (const std::exception&) {
    return QStringLiteral("The new token could not be saved in the keyring, so nothing changed: the old token still "
                          "works.");
  }
  m_token = next;
  tokenStoreError.set(std::nullopt);
  if (m_model.settingsService().mcpEnabled.get()) {
    stopMCPServer();
    startMCPServer();
  }
  return std::nullopt;
}

QString ModelMCP::snippetToken(bool masked) {
  const QString token = mcpToken();
  return masked ? QString(token.size(), QChar(0x2022)) : token;
}

QString ModelMCP::mcpCLICommand(bool masked) {
  return QStringLiteral("claude mcp add --transport http wendrift http://127.0.0.1:") +
         QString::number(m_model.settingsService().mcpPort.get()) +
         QStringLiteral("/mcp --header \"Authorization: Bearer ") + snippetToken(masked) + QLatin1Char('"');
}

QString ModelMCP::mcpJSONConfig(bool masked) {
  return QStringLiteral("{\n  \"wendrift\": {\n    \"type\": \"http\",\n    \"url\": \"http://127.0.0.1:") +
         QString::number(m_model.settingsService().mcpPort.get()) +
         QStringLiteral("/mcp\",\n    \"headers\": { \"Authorization\": \"Bearer ") + snippetToken(masked) +
         QStringLiteral("\" }\n  }\n}");
}

// ---- JSON-RPC ----

WendriftKit::Task<MCPServer::Reply> ModelMCP::handleMCPRequest(QByteArray body, std::optional<QString> sessionID) {
  return m_dispatch.handleMCPRequest(std::move(body), std::move(sessionID));
}

QList<MCPToolEntry> ModelMCP::assistantTools(const QString& tabID) const {
  QList<MCPToolEntry> tools;
  WendriftAI::ChatEngineHost* host = m_model.chatEngine().host();
  if (!host) return tools;
  for (const WendriftAI::ToolSpec& spec : host->toolSpecs(tabID))
    tools.append({spec.name, spec.description, spec.parametersJSON});
  return tools;
}

QString ModelMCP::applicationVersion() const { return QCoreApplication::applicationVersion(); }

WendriftKit::Task<MCPToolResult> ModelMCP::runManagementTool(QString name, nlohmann::json arguments, QString sessionID) {
  return runMCPManagementTool(std::move(name), std::move(arguments), std::move(sessionID));
}

// ---- Sessions' documents ----

std::optional<QString> ModelMCP::mcpCurrentDocument(const QString& sessionID) const {
  const auto found = mcpSessionDocs.constFind(sessionID);
  if (found == mcpSessionDocs.cend()) return std::nullopt;
  for (const SessionTab& tab : m_model.tabsByProfile->value(kMCPProfileID))
    if (tab.id == *found) return *found;
  return std::nullopt;
}

QString ModelMCP::ensureMCPProfile() {
  for (const Profile& profile : m_model.profiles.get())
    if (profile.id == kMCPProfileID) return kMCPProfileID;
  Profile agents;
  agents.id = kMCPProfileID;
  agents.name = QStringLiteral("MCP");
  agents.accentHex = kMCPProfileAccent;
  m_model.profiles.modify([&](QList<Profile>& list) { list.append(agents); });
  m_model.tabsByProfile.modify([](QHash<QString, QList<SessionTab>>& lists) { lists.insert(kMCPProfileID, {}); });
  m_model.activeTabByProfile.modify([](QHash<QString, QString>& active) { active.insert(kMCPProfileID, QString()); });
  m_model.persistChange(Persist::Profiles{});
  m_model.persistChange(Persist::Tabs{kMCPProfileID});
  return kMCPProfileID;
}

QString ModelMCP::createMCPDocument(TabKind kind, const QString& title, const QString& connectionID) {
  ensureMCPProfile();
  SessionTab tab;
  tab.id = WendriftAI::uuidV7String();
  tab.kind = kind;
  tab.title = WendriftKit::graphemePrefix(WendriftKit::trimmedWhiteSpaceAndNewlines(title), kMCPTitleLimit);
  tab.connectionName = connectionID;
  tab.assistantOpen = false;
  m_model.tabsByProfile.modify([&](QHash<QString, QList<SessionTab>>& lists) { lists[kMCPProfileID].append(tab); });
  NotebookCell cell;
  cell.id = WendriftAI::uuidV7String();
  cell.kind = NotebookCellKind::sql;
  cell.ordinal = 1;
  m_model.documentStore().documentsByTab.modify([&](QHash<QString, Document>& documents) {
    documents.insert(tab.id,
                     Document{kind == TabKind::notebook ? Document::Role::notebook : Document::Role::query, {cell}});
  });
  m_model.persistChange(Persist::NotebookCells{tab.id});
  m_model.persistChange(Persist::Tabs{kMCPProfileID});
  return tab.id;
}

// ---- Management tools ----

WendriftKit::Task<MCPToolResult> ModelMCP::runMCPManagementTool(QString name, nlohmann::json arguments,
                                                               QString sessionID) {
  if (!arguments.is_object()) arguments = nlohmann::json::object();
  const auto connections = m_model.connectionsService().connections.get();
  auto connectionByID = [&](const QString& id) -> std::optional<Connection> {
    for (const Connection& connection : connections)
      if (connection.id == id) return connection;
    return std::nullopt;
  };

  if (name == QLatin1String("list_documents")) {
    const QString current = mcpSessionDocs.value(sessionID);
    QStringList lines;
    for (const SessionTab& tab : m_model.tabsByProfile->value(kMCPProfileID))
      lines.append(tab.id + (tab.id == current ? QStringLiteral(" (current)") : QString()) + QStringLiteral(" — ") +
                   rawValue(tab.kind) + QStringLiteral(" — ") + tab.title);
    co_return success(lines.isEmpty() ? MCPTexts::noDocuments : lines.join(QLatin1Char('\n')));
  }
  if (name == QLatin1String("create_query") || name == QLatin1String("create_notebook")) {
    const bool notebook = name == QLatin1String("create_notebook");
    const std::optional<QString> connectionID = stringArgument(arguments, "connection");
    const std::optional<Connection> connection = connectionID ? connectionByID(*connectionID) : std::nullopt;
    if (!connection) co_return failure(MCPTexts::connectionRequired);
    QString title = stringArgument(arguments, "title").value_or(QString());
    if (title.isEmpty()) title = notebook ? QStringLiteral("Untitled notebook") : QStringLiteral("Untitled query");
    const QString id = createMCPDocument(notebook ? TabKind::notebook : TabKind::query, title, connection->id);
    mcpSessionDocs.insert(sessionID, id);
    co_return success(QStringLiteral("Created ") + (notebook ? QStringLiteral("notebook") : QStringLiteral("query")) +
                      QStringLiteral(" “") + title + QStringLiteral("” (document id: ") + id +
                      QStringLiteral(") on connection ") + connection->name +
                      QStringLiteral(". It is now the current document."));
  }
  if (name == QLatin1String("select_document")) {
    const std::optional<QString> id = stringArgument(arguments, "id");
    const QList<SessionTab> tabs = m_model.tabsByProfile->value(kMCPProfileID);
    if (id && std::any_of(tabs.cbegin(), tabs.cend(), [&](const SessionTab& tab) { return tab.id == *id; })) {
      mcpSessionDocs.insert(sessionID, *id);
      co_return success(QStringLiteral("Current document is now ") + *id + QLatin1Char('.'));
    }
    co_return failure(MCPTexts::noSuchDocument);
  }
  if (name == QLatin1String("list_connections")) {
    std::optional<QString> currentConnection;
    if (const auto found = mcpSessionDocs.constFind(sessionID); found != mcpSessionDocs.cend())
      if (const std::optional<SessionTab> tab = m_model.tab(*found)) currentConnection = tab->connectionName;
    QStringList lines;
    for (const Connection& connection : connections)
      lines.append(connection.id +
                   (currentConnection == connection.id ? QStringLiteral(" (current document's)") : QString()) +
                   QStringLiteral(" — ") + connection.name + QStringLiteral(" — PG ") +
                   (connection.database.isEmpty() ? QString() : QStringLiteral("db=") + connection.database));
    co_return success(lines.isEmpty() ? MCPTexts::noConnections : lines.join(QLatin1Char('\n')));
  }
  if (name == QLatin1String("set_connection")) {
    const std::optional<QString> current = mcpCurrentDocument(sessionID);
    if (!current) co_return failure(MCPTexts::noCurrentDocument);
    const std::optional<QString> id = stringArgument(arguments, "id");
    const std::optional<Connection> connection = id ? connectionByID(*id) : std::nullopt;
    if (!connection) co_return failure(MCPTexts::noSuchConnection);
    m_model.setConnection(connection->id, *current);
    co_return success(QStringLiteral("The current document now uses connection ") + connection->name +
                      QLatin1Char('.'));
  }
  if (name == QLatin1String("wait_for_approval")) {
    const std::optional<QString> id = stringArgument(arguments, "id");
    if (!id) co_return failure(MCPTexts::missingID);
    co_return co_await waitForApproval(*id, sessionID);
  }
  if (name == QLatin1String("set_query")) co_return co_await setQuery(std::move(arguments), sessionID);
  if (name == QLatin1String("read_notebook")) co_return co_await readNotebook(sessionID);
  if (name == QLatin1String("set_notebook")) co_return co_await setNotebook(std::move(arguments), sessionID);

  if (mcpExcludedToolNames().contains(name)) co_return failure(MCPTexts::notOverMCP(name));
  // Any tool of the registry goes to the tool dispatch, which answers for the permissions and the
  // tab kind that rule it out on this document; only a name the registry lacks is unknown.
  WendriftAI::ChatEngineHost* host = m_model.chatEngine().host();
  if (host && AssistantToolDef::byName(name)) {
    const std::optional<QString> current = mcpCurrentDocument(sessionID);
    if (!current) co_return failure(MCPTexts::noCurrentDocument);
    // After a launch the document's cells may still be only in the store: a read must not report
    // them empty.
    QPointer<ModelMCP> self(this);
    const bool loaded = co_await awaitContent(*current);
    if (!self || mcpCurrentDocument(sessionID) != current) co_return failure(MCPTexts::noCurrentDocument);
    if (!loaded) co_return failure(kContentUnreadable);
    host = m_model.chatEngine().host();
    if (!host) co_return failure(QStringLiteral("Unknown tool: ") + name);
    WendriftAI::ToolCall call{QStringLiteral("mcp-") + WendriftAI::uuidV7String(), name,
                              QString::fromStdString(arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))};
    const QString text = co_await host->runTool(std::move(call), *current, sessionID);
    co_return success(text);
  }
  co_return failure(QStringLiteral("Unknown tool: ") + name);
}

WendriftKit::Task<MCPToolResult> ModelMCP::waitForApproval(QString id, QString sessionID) {
  ApprovalsService& approvals = m_model.approvalsService();
  // Another session's approval reads as one that is not pending: its id tells this client nothing.
  const auto pending = approvals.pendingMCPApprovals->constFind(id);
  if (pending == approvals.pendingMCPApprovals->cend() || pending->sessionID != sessionID)
    co_return success(MCPTexts::approvalNotPending);
  if (approvals.expireMCPApprovalIfNeeded(id)) co_return success(MCPTexts::approvalExpired);
  QPointer<ModelMCP> self(this);
  const std::optional<MCPApprovalDecision> decision = co_await approvals.awaitMCPApproval(id, approvals.mcpApprovalHold);
  if (!self) co_return success(MCPTexts::approvalNotPending);
  if (decision)
    co_return success(*decision == MCPApprovalDecision::deny ? MCPTexts::denied : MCPTexts::approved);
  if (approvals.expireMCPApprovalIfNeeded(id)) co_return success(MCPTexts::approvalExpired);
  int left = 0;
  if (const auto still = approvals.pendingMCPApprovals->constFind(id); still != approvals.pendingMCPApprovals->cend()) {
    const double age = double(still->createdAt.msecsTo(wallDateTime(m_model.clock()))) / 1000.0;
    left = int(kMCPApprovalLifetime - age);
    if (kMCPApprovalLifetime - age < 1) left = 0;
  }
  co_return success(MCPTexts::stillPending(left));
}

WendriftKit::Task<bool> ModelMCP::awaitContent(QString tabID) {
  DocumentStore& documents = m_model.documentStore();
  if (!documents.isPending(tabID)) co_return true;
  QPointer<ModelMCP> self(this);
  if (const auto& hydration = m_model.contentLoadService().hydrationTask(); hydration && !hydration->isDone())
    co_await hydration->completion();
  if (!self) co_return false;
  if (m_model.documentStore().isPending(tabID)) co_await m_model.contentLoadService().loadContentIfNeeded(kMCPProfileID);
  if (!self) co_return false;
  co_return !m_model.documentStore().isPending(tabID);
}

WendriftKit::Task<ModelMCP::LoadedDocument> ModelMCP::loadedCurrentDocument(QString sessionID, TabKind kind,
                                                                          QString wrongKind) {
  const std::optional<QString> current = mcpCurrentDocument(sessionID);
  if (!current) co_return LoadedDocument{std::nullopt, failure(MCPTexts::noCurrentDocument)};
  QPointer<ModelMCP> self(this);
  const QString tabID = *current;
  const bool loaded = co_await awaitContent(tabID);
  if (!self || mcpCurrentDocument(sessionID) != tabID)
    co_return LoadedDocument{std::nullopt, failure(MCPTexts::noCurrentDocument)};
  if (!loaded) co_return LoadedDocument{std::nullopt, failure(kContentUnreadable)};
  std::optional<SessionTab> tab = m_model.tab(tabID);
  if (!tab || tab->kind != kind) co_return LoadedDocument{std::nullopt, failure(wrongKind)};
  co_return LoadedDocument{std::move(tab), std::nullopt};
}

std::optional<QString> ModelMCP::parameterRefusal(const nlohmann::json& arguments, const QString& tabID) const {
  const std::optional<QList<nlohmann::json>> specs = parameterSpecsArgument(arguments);
  if (!specs) return std::nullopt;
  const auto validated = m_model.parametersService().validatedParameters(*specs, tabID);
  if (const auto* error = std::get_if<ParamToolError>(&validated))
    return MCPTexts::parametersRejected + error->message;
  // Option queries run SQL the user has not seen: only ones the document already has may stay.
  const QList<DocumentParameter> existing = m_model.documentStore().parametersByTab->value(tabID);
  for (const DocumentParameter& parameter : std::get<QList<DocumentParameter>>(validated)) {
    if (parameter.config.optionSource != ParamConfig::OptionSource::query) continue;
    const auto same = std::find_if(existing.cbegin(), existing.cend(), [&](const DocumentParameter& old) {
      return old.name == parameter.name && old.config.optionSource == ParamConfig::OptionSource::query &&
             old.config.querySQL == parameter.config.querySQL &&
             old.config.queryConnection == parameter.config.queryConnection;
    });
    if (same == existing.cend()) return MCPTexts::parametersRejected + MCPTexts::optionQueryRefused;
  }
  return std::nullopt;
}

WendriftKit::Task<MCPToolResult> ModelMCP::setQuery(nlohmann::json arguments, QString sessionID) {
  const std::optional<QString> sql = stringArgument(arguments, "sql");
  if (!sql) co_return failure(MCPTexts::missingSQL);
  if (sql->size() > CellContentRow::kSourceLimit) co_return failure(overLongSource(QStringLiteral("The SQL")));
  const LoadedDocument loaded = co_await loadedCurrentDocument(sessionID, TabKind::query, MCPTexts::notAQueryEditor);
  if (loaded.refusal) co_return *loaded.refusal;
  const SessionTab& tab = *loaded.tab;
  const QString tabID = tab.id;
  const QList<NotebookCell> cells = m_model.documentStore().cells(tabID);
  if (cells.isEmpty()) co_return failure(MCPTexts::noCurrentDocument);
  if (const std::optional<QString> refusal = parameterRefusal(arguments, tabID)) co_return failure(*refusal);
  if (const auto specs = parameterSpecsArgument(arguments)) {
    const auto applied = m_model.parametersService().applyParameterSpecs(*specs, tabID);
    if (const auto* error = std::get_if<ParamToolError>(&applied))
      co_return failure(MCPTexts::parametersRejected + error->message);
  }
  m_model.documentStore().updateCellSource(cells.first().id, *sql, tabID, true);
  QString reply = QStringLiteral("Updated the query in “") + tab.title + QStringLiteral("”.");
  const QList<DocumentParameter> parameters = m_model.documentStore().parametersByTab->value(tabID);
  if (!parameters.isEmpty()) reply += QStringLiteral(" · parameters: ") + markersText(parameters);
  const Document document{Document::Role::query, m_model.documentStore().cells(tabID)};
  const QStringList warnings = MCPNotebookFormat::reportLines(
      DocumentValidator::validate(document, parameters, {}, false), DocumentValidator::Severity::warning);
  if (!warnings.isEmpty()) reply += QStringLiteral("\nHeads-up:\n") + warnings.join(QLatin1Char('\n'));
  co_return success(reply);
}

WendriftKit::Task<MCPToolResult> ModelMCP::readNotebook(QString sessionID) {
  const LoadedDocument loaded = co_await loadedCurrentDocument(sessionID, TabKind::notebook, MCPTexts::notANotebookRead);
  if (loaded.refusal) co_return *loaded.refusal;
  const SessionTab& tab = *loaded.tab;
  const QString tabID = tab.id;
  const DocumentStore& documents = m_model.documentStore();
  // What the reply shows, read here at once: the lists share their texts with the store, so the
  // snapshot costs no copy of them, and the reply writers make the JSON from it while the main
  // thread goes on with other requests and the user's typing.
  struct Snapshot {
    QString title;
    QList<NotebookCell> cells;
    QHash<QString, QStringList> tables;
    QList<QString> parameters;
  };
  Snapshot snapshot{tab.title, documents.cells(tabID), {}, m_model.parametersService().parameterSpecs(tabID)};
  qint64 characters = snapshot.title.size();
  for (const NotebookCell& cell : snapshot.cells) {
    characters += cell.source.size();
    if (const std::optional<CellOutput> output = documents.runs().cellOutput(cell.id)) {
      QStringList& tables = snapshot.tables[cell.id];
      for (const StatementResult& statement : output->statements)
        if (statement.tableName) tables.append(*statement.tableName);
    }
  }
  for (const QString& spec : snapshot.parameters) characters += spec.size();
  // A character of the notebook lives on in about six bytes while its reply is made and sent: the
  // JSON tree, its text, that text in UTF-16, the envelope's copy and its escaped text, the
  // socket's buffer.
  const std::shared_ptr<MCPReplyBudget> budget = m_replyBudget;
  std::shared_ptr<void> hold = co_await budget->reserve(6 * characters + MCPReplyBudget::kUnitBytes);
  const auto write = [&snapshot] {
    return MCPNotebookFormat::notebookJSON(
        snapshot.title, snapshot.cells,
        [&snapshot](const NotebookCell& cell) { return snapshot.tables.value(cell.id); }, snapshot.parameters);
  };
  QString json = co_await mcpReplyWriters().run(write);
  co_return MCPToolResult{std::move(json), false, std::move(hold)};
}

WendriftKit::Task<MCPToolResult> ModelMCP::setNotebook(nlohmann::json arguments, QString sessionID) {
  const LoadedDocument loaded = co_await loadedCurrentDocument(sessionID, TabKind::notebook, MCPTexts::notANotebookSet);
  if (loaded.refusal) co_return *loaded.refusal;
  const SessionTab& tab = *loaded.tab;
  const QString tabID = tab.id;
  DocumentStore& documents = m_model.documentStore();
  if (!documents.runs().sessionsForTab(tabID).isEmpty()) co_return failure(MCPTexts::notebookRunning);

  const MCPNotebookFormat::ReadCells read = MCPNotebookFormat::readCells(arguments);
  if (read.refusal) co_return failure(*read.refusal);
  for (qsizetype i = 0; i < read.cells.size(); ++i)
    if (read.cells[i].source.size() > CellContentRow::kSourceLimit)
      co_return failure(overLongSource(QStringLiteral("cells[") + QString::number(i) + QStringLiteral("].source")));
  const Document next{Document::Role::notebook, read.cells};
  const QStringList errors = MCPNotebookFormat::reportLines(DocumentValidator::validate(next, {}, {}, true),
                                                            DocumentValidator::Severity::error);
  if (!errors.isEmpty())
    co_return failure(QStringLiteral("Rejected (nothing changed) — fix these and retry:\n") +
                      errors.join(QLatin1Char('\n')));
  if (const std::optional<QString> refusal = parameterRefusal(arguments, tabID)) co_return failure(*refusal);
  if (const auto specs = parameterSpecsArgument(arguments)) {
    const auto applied = m_model.parametersService().applyParameterSpecs(*specs, tabID);
    if (const auto* error = std::get_if<ParamToolError>(&applied))
      co_return failure(MCPTexts::parametersRejected + error->message);
  }
  documents.setCells(read.cells, tabID);
  documents.versions().recheckDirty(tabID);
  m_model.persistChange(Persist::NotebookCells{tabID});

  const int count = int(read.cells.size());
  QString reply = QStringLiteral("Notebook “") + tab.title + QStringLiteral("” now has ") + QString::number(count) +
                  QStringLiteral(" cell(s), ordinals 1–") + QString::number(count) + QLatin1Char('.');
  const QList<DocumentParameter> parameters = documents.parametersByTab->value(tabID);
  if (!parameters.isEmpty()) reply += QStringLiteral(" · parameters: ") + markersText(parameters);
  const QStringList warnings = MCPNotebookFormat::reportLines(DocumentValidator::validate(next, parameters, {}, false),
                                                              DocumentValidator::Severity::warning);
  if (!warnings.isEmpty()) reply += QStringLiteral("\nHeads-up:\n") + warnings.join(QLatin1Char('\n'));
  co_return success(reply);
}

void createMCPServices(AppModel& model) { model.services().emplace<ModelMCP>(model); }

void startMCPServerIfEnabled(AppModel& model) {
  if (model.settingsService().mcpEnabled.get()) model.service<ModelMCP>().startMCPServer();
}

}  // namespace Wendrift
