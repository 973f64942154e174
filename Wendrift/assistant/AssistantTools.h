#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <WendriftAI/Capabilities.h>
#include <WendriftAI/ToolCall.h>
#include <WendriftKit/Task.h>

#include "assistant/ToolArgs.h"
#include "assistant/ToolContext.h"
#include "records/SessionTab.h"

namespace WendriftAI {
class AgentChecklist;
}

namespace Wendrift {

class AssistantToolsService;

enum class ToolCapability { accessSchema, readEditor, writeEditor, runQueries };
enum class ToolScope { any, notebook, query };

// What the transcript shows of a call's input or result.
struct ToolDetail {
  enum class Kind { sql, text };
  Kind kind = Kind::text;
  QString text;
  bool operator==(const ToolDetail&) const = default;
};
struct ToolInputPresentation {
  enum class Kind { custom, arguments, hidden };
  Kind kind = Kind::hidden;
  std::function<std::optional<ToolDetail>(const ToolArgs&)> custom;
};
struct ToolOutputPresentation {
  enum class Kind { custom, raw, hidden };
  Kind kind = Kind::hidden;
  std::function<std::optional<ToolDetail>(const QString& result)> custom;
};

// What the tools read and call of the application; the model implements it
// (model/AppModel+Tools.cpp). Main thread only.
class AssistantToolHost {
 public:
  virtual ~AssistantToolHost() = default;
  virtual std::optional<TabKind> tabKind(const QString& tabID) const = 0;
  virtual std::optional<QString> profileID(const QString& tabID) const = 0;
  // True when the id is one of the live MCP sessions' (an outside agent's call).
  virtual bool isMCPSession(const QString& chatID) const = 0;
  virtual WendriftAI::Capabilities toolCapabilities(const QString& tabID) const = 0;
  virtual AssistantToolsService& toolsService() = 0;
  virtual WendriftAI::AgentChecklist& checklist() = 0;
  virtual QString notebookOutline(const QString& tabID) const = 0;
  // The query editor's text: the source of the document's first cell, empty without one.
  virtual QString queryEditorSource(const QString& tabID) const = 0;
  virtual QString parametersDescription(const QString& tabID) const = 0;
  // Why the parameter specs cannot stand as the tab's parameters; none when they can.
  virtual std::optional<QString> parameterSpecsRefusal(const QList<nlohmann::json>& specs, const QString& tabID) const = 0;
  // The editor suggestion flow for a proposed text (the tool's result).
  virtual WendriftKit::Task<QString> suggestEditorChanges(QString proposed, std::optional<QList<nlohmann::json>> specs,
                                                          ToolContext context) = 0;
  // The notebook suggestion flow for proposed cell operations (the tool's result).
  virtual WendriftKit::Task<QString> suggestNotebookChanges(QList<nlohmann::json> operations,
                                                            std::optional<QList<nlohmann::json>> specs,
                                                            ToolContext context) = 0;
};

// One assistant tool: what the model is told, what it needs and how it runs.
struct AssistantToolDef {
  QString name;
  QString displayName;
  QString parametersJSON;
  QList<ToolCapability> enabledBy;
  ToolScope scope = ToolScope::any;
  ToolInputPresentation inputPresentation;
  ToolOutputPresentation outputPresentation;
  std::function<std::optional<QString>(const ToolArgs&)> headerHint;
  std::function<QString(const WendriftAI::Capabilities&)> describe;
  std::function<WendriftKit::Task<QString>(AssistantToolHost&, ToolArgs, ToolContext)> run;

  // The tools in the order they are offered; built once.
  static const QList<AssistantToolDef>& registry();
  static const AssistantToolDef* byName(const QString& name);

  // The first capability of `enabledBy` that `capabilities` does not allow.
  std::optional<ToolCapability> firstMissingCapability(const WendriftAI::Capabilities& capabilities) const;
};

// The tools usable on the tab: every capability allowed and the scope fitting its kind (a tab that
// does not exist counts as a query tab); none at all when only the capability-free checklist
// tools would be left.
QList<const AssistantToolDef*> availableTools(const AssistantToolHost& host, const QString& tabID);
QList<WendriftAI::ToolSpec> toolSpecs(const AssistantToolHost& host, const QString& tabID);
// Runs one call of a chat (or an MCP session) on the tab after the name, the MCP profile, the
// capability and the scope checks; every refusal and failure is the returned text.
WendriftKit::Task<QString> runToolCall(AssistantToolHost& host, WendriftAI::ToolCall call, QString tabID,
                                       QString chatID);

}  // namespace Wendrift
