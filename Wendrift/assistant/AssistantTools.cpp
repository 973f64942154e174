#include "assistant/AssistantTools.h"

#include <QPointer>

#include <algorithm>

#include <WendriftAI/AgentChecklist.h>
#include <WendriftKit/TextUtilities.h>

#include "assistant/AssistantToolsService.h"
#include "records/Profile.h"

namespace Wendrift {

namespace {

const QString kNoArgumentsSchema = QStringLiteral(R"({"type":"object","properties":{}})");

// The item schema of a document parameter and the guide to parameters, shared word for word by
// the two suggestion tools.
const QString kParameterSpecItemSchema = QStringLiteral(R"wd({"type":"object","properties":{
  "name":{"type":"string","description":"Marker name WITHOUT the colon. Sanitized to a SQL identifier (ASCII letters/digits/underscore, never starting with a digit, max 24 chars)."},
  "type":{"type":"string","enum":["text","number","boolean","singleSelect","multiSelect","dateRange","datetime"],"description":"The input type / picker. 'datetime' = a single date-time; 'dateRange' = a from→to range."},
  "default":{"type":"array","items":{"type":"string"},"description":"Default value(s). Scalars use one element; 'multiSelect' uses many; 'datetime' uses one 'yyyy-MM-dd HH:mm:ss'; 'dateRange' uses [fromExpr,toExpr] Grafana expressions e.g. [\"now-6h\",\"now\"] (relative now-6h/now/d, or an absolute timestamp)."},
  "options":{"type":"array","items":{"type":"string"},"description":"singleSelect/multiSelect ONLY: a static list of choices."},
  "optionsQuery":{"type":"string","description":"singleSelect/multiSelect ONLY: a SQL query whose FIRST column is the option list (use instead of 'options'). Runs against the document's connection unless 'optionsConnection' is given."},
  "optionsConnection":{"type":"string","description":"Connection id (from list_connections) the optionsQuery runs against. Optional."},
  "queryTimeoutSeconds":{"type":"integer","description":"singleSelect/multiSelect with an optionsQuery ONLY: statement timeout for the option query, in seconds (clamped 5–300). Defaults to 60 if omitted; raise it for a heavy option query."},
  "hasAllOption":{"type":"boolean","description":"multiSelect ONLY: offer an 'All' shortcut."},
  "min":{"type":"number","description":"number ONLY: minimum."},
  "max":{"type":"number","description":"number ONLY: maximum."},
  "step":{"type":"number","description":"number ONLY: step."},
  "timeZone":{"type":"string","description":"datetime/dateRange ONLY: the zone now/today/this-month snaps + typed dates resolve in — 'UTC' (default), 'local', or an IANA id like 'America/New_York'. Match the data's convention."},
  "placeholder":{"type":"string","description":"text/number ONLY: placeholder hint."}
},"required":["name","type"]})wd");
const QString kParameterGuide = QStringLiteral(R"wd(PARAMETERS (`:name` placeholders the user can change without editing SQL).
Types: text · number (min/max/step) · boolean · singleSelect / multiSelect (options: a static list, or a query whose first column is the list; multiSelect also has hasAllOption) · datetime (a single date-time; has timeZone) · dateRange (a from→to range; default is [fromExpr,toExpr] like ["now-6h","now"]; has timeZone).
USING THEM IN SQL — reference the marker in the query and the binder substitutes a safe bound value (never string-interpolated):
• scalar (text/number/boolean/datetime/singleSelect): `WHERE x = :name`
• multiSelect: `WHERE x IN (:name)` → expands to IN ($1,$2,…)
• dateRange: does NOT use `:name` — it exposes TWO markers `:name_from` and `:name_to`   (each a timestamp; from=start-of-unit, to=end-of-unit in the param's zone):   `WHERE ts BETWEEN :name_from AND :name_to`
Write the SQL to reference the marker AND define the matching parameter in the same edit.)wd");

ToolInputPresentation sqlDetailInput() {
  return {ToolInputPresentation::Kind::custom, [](const ToolArgs& args) -> std::optional<ToolDetail> {
            const std::optional<QString> sql = args.string("sql");
            if (!sql) return std::nullopt;
            return ToolDetail{ToolDetail::Kind::sql, *sql};
          }};
}

// The result's first line and each later line that opens with "[" (where the run notes where the
// full result went).
ToolOutputPresentation summaryLinesOutput() {
  return {ToolOutputPresentation::Kind::custom, [](const QString& result) -> std::optional<ToolDetail> {
            const QStringList lines = result.split(u'\n');
            QStringList kept{lines.first()};
            for (qsizetype i = 1; i < lines.size(); ++i)
              if (lines[i].startsWith(u'[')) kept.append(lines[i]);
            return ToolDetail{ToolDetail::Kind::text, kept.join(u'\n')};
          }};
}

std::function<QString(const WendriftAI::Capabilities&)> fixedDescription(QString text) {
  return [text = std::move(text)](const WendriftAI::Capabilities&) { return text; };
}

std::function<std::optional<QString>(const ToolArgs&)> tableArgumentHint() {
  return [](const ToolArgs& args) { return args.string("table"); };
}

bool isBlankArgument(const std::optional<QString>& text) {
  return !text || WendriftKit::trimmedWhiteSpaceAndNewlines(*text).isEmpty();
}

// The tools' run functions. Free functions rather than coroutine lambdas, and a result with
// temporaries in its call taken into a local before `co_return`: GCC 12 destroyed a by-value
// argument twice in the shorter forms.
WendriftKit::Task<QString> runAddTaskTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  const std::optional<QString> text = args.string("text");
  if (!text) co_return QStringLiteral("A 'text' is required.");
  co_return host.checklist().addTask(*text, context.chatID);
}

WendriftKit::Task<QString> runNextTaskTool(AssistantToolHost& host, ToolArgs, ToolContext context) {
  co_return host.checklist().nextTask(context.chatID);
}

WendriftKit::Task<QString> runCompleteTaskTool(AssistantToolHost& host, ToolArgs, ToolContext context) {
  co_return host.checklist().completeCurrent(context.chatID);
}

WendriftKit::Task<QString> runListTablesTool(AssistantToolHost& host, ToolArgs, ToolContext context) {
  co_return co_await host.toolsService().listTablesTool(context.tabID);
}

WendriftKit::Task<QString> runDescribeTableTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  std::optional<QStringList> names = args.stringArray("tables");
  if (!names) names = args.stringArray("table");
  QString reply = co_await host.toolsService().describeTableTool(names.value_or(QStringList()), context.tabID);
  co_return reply;
}

WendriftKit::Task<QString> runSearchPartitionsTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  QString reply = co_await host.toolsService().searchPartitionsTool(args.string("table").value_or(QString()),
                                                                    args.string("query"), context.tabID);
  co_return reply;
}

WendriftKit::Task<QString> runReadNotebookTool(AssistantToolHost& host, ToolArgs, ToolContext context) {
  co_return host.notebookOutline(context.tabID) + host.parametersDescription(context.tabID);
}

WendriftKit::Task<QString> runReadQueryTool(AssistantToolHost& host, ToolArgs, ToolContext context) {
  const QString source = host.queryEditorSource(context.tabID);
  const QString head = WendriftKit::trimmedWhiteSpaceAndNewlines(source).isEmpty()
                           ? QStringLiteral("The query editor is empty.")
                           : QStringLiteral("Current query editor SQL:\n") + source;
  co_return head + host.parametersDescription(context.tabID);
}

// The `parameters` argument: a list of objects, else none (the parameters stay as they are).
WendriftKit::Task<QString> runSuggestNotebookChangesTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  std::optional<QList<nlohmann::json>> specs = args.objectArray("parameters");
  if (specs)
    if (const std::optional<QString> rejected = host.parameterSpecsRefusal(*specs, context.tabID))
      co_return QStringLiteral("Parameter rejected: ") + *rejected;
  QList<nlohmann::json> operations;
  if (const auto found = args.raw.find("changes"); found != args.raw.end() && found->is_array())
    for (const nlohmann::json& operation : *found)
      if (operation.is_object()) operations.append(operation);
  QString reply = co_await host.suggestNotebookChanges(std::move(operations), std::move(specs), context);
  co_return reply;
}

WendriftKit::Task<QString> runSuggestChangesForEditorTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  const std::optional<QString> sql = args.string("sql");
  if (!sql) co_return QStringLiteral("No SQL provided.");
  std::optional<QList<nlohmann::json>> specs = args.objectArray("parameters");
  if (specs)
    if (const std::optional<QString> rejected = host.parameterSpecsRefusal(*specs, context.tabID))
      co_return QStringLiteral("Parameter rejected: ") + *rejected;
  QString reply = co_await host.suggestEditorChanges(*sql, std::move(specs), context);
  co_return reply;
}

WendriftKit::Task<QString> runRunQueryTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  const std::optional<QString> sql = args.string("sql");
  if (isBlankArgument(sql))
    co_return QStringLiteral("Provide a `sql` string — a single read-only SQL statement to run.");
  co_return co_await host.toolsService().runAdHocQuery(*sql, context);
}

WendriftKit::Task<QString> runQueryResultsTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  const std::optional<QString> sql = args.string("sql");
  if (isBlankArgument(sql))
    co_return QStringLiteral(
        "Provide a `sql` string — a DuckDB SQL statement to run against the local results engine.");
  co_return co_await host.toolsService().queryResultsTool(*sql, context.tabID, context.chatID);
}

WendriftKit::Task<QString> runListResultsTablesTool(AssistantToolHost& host, ToolArgs, ToolContext context) {
  co_return co_await host.toolsService().listResultsTablesTool(context.tabID);
}

WendriftKit::Task<QString> runDescribeResultsTableTool(AssistantToolHost& host, ToolArgs args, ToolContext context) {
  QString reply =
      co_await host.toolsService().describeResultsTableTool(args.stringArray("tables").value_or(QStringList()), context.tabID);
  co_return reply;
}

// The look of a call in the transcript that most tools share.
const ToolInputPresentation kHiddenInput{ToolInputPresentation::Kind::hidden, {}};
const ToolInputPresentation kArgumentsInput{ToolInputPresentation::Kind::arguments, {}};
const ToolOutputPresentation kHiddenOutput{ToolOutputPresentation::Kind::hidden, {}};
const ToolOutputPresentation kRawOutput{ToolOutputPresentation::Kind::raw, {}};

using Cap = ToolCapability;

// The working checklist a chat plans its steps on; they need no capability.
void appendChecklistTools(QList<AssistantToolDef>& tools) {
  tools.append({QStringLiteral("add_task"), QStringLiteral("Add plan step"),
                QStringLiteral(R"({"type":"object","properties":{"text":{"type":"string","description":"The step to do."}},"required":["text"]})"),
                {}, ToolScope::any, kHiddenInput, kHiddenOutput, {},
                fixedDescription(QStringLiteral("Add one step to your working checklist. Call once per planned step, in "
                                                "order, to lay out your plan before executing.")),
                &runAddTaskTool});
  tools.append({QStringLiteral("next_task"), QStringLiteral("Next plan step"), kNoArgumentsSchema, {}, ToolScope::any,
                kHiddenInput, kHiddenOutput, {},
                fixedDescription(QStringLiteral("Show the next incomplete checklist item — your current step.")),
                &runNextTaskTool});
  tools.append({QStringLiteral("complete_task"), QStringLiteral("Complete plan step"), kNoArgumentsSchema, {},
                ToolScope::any, kHiddenInput, kHiddenOutput, {},
                fixedDescription(QStringLiteral("Mark the current (first incomplete) checklist item as done, then show "
                                                "what's left.")),
                &runCompleteTaskTool});
}

// The connected database's catalog.
void appendSchemaTools(QList<AssistantToolDef>& tools) {
  tools.append({QStringLiteral("list_tables"), QStringLiteral("List tables"), kNoArgumentsSchema, {Cap::accessSchema},
                ToolScope::any, kHiddenInput, kRawOutput, {},
                fixedDescription(QStringLiteral(
                    "List the connected Postgres (remote) database's tables with approximate row and column counts, "
                    "total on-disk size, and the tables each one references via foreign keys. Then call "
                    "describe_table on the tables you'll query for full columns, types, keys, indexes, and a size "
                    "breakdown.")),
                &runListTablesTool});
  tools.append({QStringLiteral("describe_table"), QStringLiteral("Describe table"),
                QStringLiteral(R"({"type":"object","properties":{"tables":{"type":"array","items":{"type":"string"},"description":"Names of the tables to describe."}},"required":["tables"]})"),
                {Cap::accessSchema}, ToolScope::any, kHiddenInput, kRawOutput, tableArgumentHint(),
                fixedDescription(QStringLiteral(
                    "Describe one or more Postgres (remote) tables in full: each column's type, nullability, primary "
                    "key, foreign-key target, DEFAULT expression, and comment; the table's approximate row count, "
                    "on-disk size (heap/index/toast), and comment; and its indexes. Pass every table you plan to query "
                    "in one call. Use the foreign-key targets to join correctly, the comments to understand intent, "
                    "and the row counts/size/indexes to write efficient queries.")),
                &runDescribeTableTool});
  tools.append({QStringLiteral("search_partitions"), QStringLiteral("Search partitions"),
                QStringLiteral(R"({"type":"object","properties":{"table":{"type":"string","description":"The partitioned table to search."},"query":{"type":"string","description":"Optional substring matched against each partition's name and bound. Omit to list the first partitions."}},"required":["table"]})"),
                {Cap::accessSchema}, ToolScope::any, kHiddenInput, kRawOutput, tableArgumentHint(),
                fixedDescription(QStringLiteral(
                    "Search a partitioned Postgres (remote) table's partitions — including sub-partitions, "
                    "recursively — by a substring of the partition name or bound (e.g. \"2023\", \"USD\", "
                    "\"REMAINDER 3\"). describe_table only lists the first few top-level partitions, so use this to "
                    "find a specific one in a table with many. Returns up to 10 matches with each partition's "
                    "ancestry path, bound, approximate rows, and size, and tells you the total match count and "
                    "whether the list was truncated. Omit the query to list the first partitions.")),
                &runSearchPartitionsTool});
}

// A notebook's cells: read them, and suggest changes for the user to review.
void appendNotebookTools(QList<AssistantToolDef>& tools) {
  tools.append({QStringLiteral("read_notebook"), QStringLiteral("Read notebook"), kNoArgumentsSchema,
                {Cap::readEditor}, ToolScope::notebook, kHiddenInput, kRawOutput, {},
                fixedDescription(QStringLiteral(
                    "Read the notebook's cells — each cell's 1-based index, id, kind (sql or text), source, and (once "
                    "run) its result table names — plus any parameters (`:name` placeholders) defined on the "
                    "document.")),
                &runReadNotebookTool});
  tools.append({QStringLiteral("suggest_notebook_changes"), QStringLiteral("Suggest notebook changes"),
                QStringLiteral(R"wd({"type":"object","properties":{"changes":{"type":"array","description":"The proposed cell operations.","items":{"type":"object","properties":{"op":{"type":"string","enum":["update","add","delete"]},"cell":{"type":"string","description":"Target cell id or 1-based index (update/delete)."},"kind":{"type":"string","enum":["sql","text","chart"],"description":"New cell kind (add)."},"source":{"type":"string","description":"Full new/updated source for a sql or text cell (update/add)."},"chart":{"type":"object","description":"Chart spec when kind='chart'. The chart plots an existing SQL cell's result.","properties":{"mark":{"type":"string","enum":["bar","line","area","point","arc","tick"],"description":"Chart type; arc=pie, point/tick=scatter."},"cell":{"type":"string","description":"The SQL cell whose result to plot — an existing cell's id/index, or its FINAL 1-based position after this batch (a cell added in the same call). Preferred; resolved to the right result table."},"statement":{"type":"integer","description":"1-based statement number within that cell (default 1)."},"x":{"type":"string","description":"Column for the x axis (all marks except pie)."},"y":{"type":"string","description":"Numeric column for the y axis."},"color":{"type":"string","description":"Optional column to split series / pie slices."},"title":{"type":"string","description":"Optional chart title."},"table":{"type":"string","description":"Advanced: bind a result table by exact name (never ai_result_*); prefer `cell`. One of cell/table is required."}},"required":["mark"]},"after":{"type":"string","description":"Insert the new cell after this cell id or 1-based index (add; omit to append at the end)."}},"required":["op"]}},"parameters":{"type":"array","description":"Optional. The FULL desired parameter set for this document (declarative — matched by name: updates existing, adds new, removes any not listed; OMIT to leave parameters unchanged). Applied when the user accepts.","items":)wd") + kParameterSpecItemSchema + QStringLiteral(R"wd(}},"required":["changes"]})wd"),
                {Cap::writeEditor}, ToolScope::notebook, kHiddenInput, kHiddenOutput, {},
                fixedDescription(QStringLiteral(R"wd(Propose changes to the notebook's cells for the user to review — you do NOT edit cells directly. Pass a `changes` array; each item is one operation: {"op":"update","cell":<id or 1-based index>,"source":<full new source>} to rewrite a cell, {"op":"delete","cell":<id or index>} to remove one, {"op":"add","kind":"sql"|"text","source":<source>,"after":<cell id or index, optional>} to insert a SQL or text cell, or {"op":"add","kind":"chart","chart":{"mark":"bar|line|area|point|arc|tick","cell":<id or 1-based index of the SQL cell whose result to plot>,"statement":<1-based statement number, default 1>,"x":<column>,"y":<numeric column>,"color":<optional column>,"title":<optional>}} to insert a chart cell. A chart plots a SQL cell's result — bind it with `cell` (preferred; resolved to the right result table for you): an existing cell's id/index, or the cell's FINAL 1-based position after this batch applies — so one call can add a sql cell AND its chart. arc=pie needs y (value) & color (category); every other mark needs x & y. Every chart MUST name its source cell — an unbound chart is rejected. Never bind a chart to your own run_query result tables (ai_result_*) — they live in a separate engine; add the query as a sql cell instead. Call read_notebook first to see cell ids/indexes. IMPORTANT: put EVERY change the whole request needs into ONE call — this should be the only suggest_notebook_changes call you make this turn. Do the reads and queries you need first, then emit all the cell/chart/parameter edits together. Each call is a separate review the user must stop and sit through, so building a notebook across multiple calls is slow and annoying — do NOT call this tool more than once per turn unless the user rejected your first batch and you're proposing a different approach. The user accepts or rejects each change (or all at once); accepted changes are applied to the notebook and saved automatically. The result tells you exactly what was accepted or rejected.
You may also (re)define the document's parameters with `parameters`; they're applied alongside the accepted cell changes. )wd") + kParameterGuide),
                &runSuggestNotebookChangesTool});
}

// The query editor: read its SQL, and suggest a revision for the user to review.
void appendQueryEditorTools(QList<AssistantToolDef>& tools) {
  tools.append({QStringLiteral("read_query"), QStringLiteral("Read query editor"), kNoArgumentsSchema,
                {Cap::readEditor}, ToolScope::query, kHiddenInput, kRawOutput, {},
                fixedDescription(QStringLiteral(
                    "Read the SQL currently in the query editor, plus any parameters (`:name` placeholders) defined "
                    "on the document. Use this before suggest_changes_for_editor when the user asks to modify or "
                    "build on their existing query.")),
                &runReadQueryTool});

  tools.append({QStringLiteral("suggest_changes_for_editor"), QStringLiteral("Suggest edits"),
                QStringLiteral(R"wd({"type":"object","properties":{"sql":{"type":"string","description":"The full proposed SQL for the editor (replaces the current contents if fully accepted). Shown as a diff for the user to approve or reject."},"parameters":{"type":"array","description":"Optional. The FULL desired parameter set for this document (declarative — matched by name: updates existing, adds new, removes any not listed; OMIT to leave parameters unchanged). Applied when the user accepts the edit.","items":)wd") + kParameterSpecItemSchema + QStringLiteral(R"wd(}},"required":["sql"]})wd"),
                {Cap::writeEditor}, ToolScope::query, kHiddenInput, kHiddenOutput, {},
                fixedDescription(QStringLiteral(R"wd(Propose a revised version of the SQL in the query editor. The full proposed SQL is shown to the user as a diff against the current contents; they accept or reject each change (or all at once). Accepted changes are applied to the editor and saved automatically — you do NOT edit the editor directly. Call read_query first to see the current SQL, then pass the COMPLETE updated SQL here (not just the changed lines). This does not run the query — call run_query after your changes are applied. The result tells you exactly what the user approved or rejected.
You may also (re)define the document's parameters with `parameters`; they're applied alongside the SQL when the user accepts. )wd") + kParameterGuide),
                &runSuggestChangesForEditorTool});
}

// Running a read-only query on the connection, and the assistant's own results engine.
void appendQueryAndResultsTools(QList<AssistantToolDef>& tools) {
  tools.append({QStringLiteral("run_query"), QStringLiteral("Run query"),
                QStringLiteral(R"({"type":"object","properties":{"sql":{"type":"string","description":"A single read-only SQL statement (SELECT / WITH / EXPLAIN / SHOW). No writes, no multiple statements."}},"required":["sql"]})"),
                {Cap::runQueries}, ToolScope::any, sqlDetailInput(), summaryLinesOutput(), {},
                fixedDescription(QStringLiteral(
                    "Run a read-only SQL query against the connection's database and return a result summary "
                    "(columns + rows). Does NOT create or modify a cell or the editor — it just runs the query and "
                    "summarizes it. One read-only statement only (no writes/DDL/multiple statements); tables the "
                    "user turned off are blocked.")),
                &runRunQueryTool});
  tools.append({QStringLiteral("query_results"), QStringLiteral("Query results"),
                QStringLiteral(R"({"type":"object","properties":{"sql":{"type":"string","description":"A DuckDB SQL statement to run against the local results engine."}},"required":["sql"]})"),
                {Cap::runQueries}, ToolScope::any, sqlDetailInput(), summaryLinesOutput(), {},
                fixedDescription(QStringLiteral(
                    "Run SQL against the LOCAL results engine — an in-app DuckDB database holding the tables your "
                    "run_query calls materialized (named in each run_query summary). DuckDB dialect. Reads AND writes "
                    "are allowed (CREATE/INSERT/UPDATE — it's your scratch space; the user's database is never "
                    "touched). Use list_results_tables to see what's available.")),
                &runQueryResultsTool});
  tools.append({QStringLiteral("list_results_tables"), QStringLiteral("List result tables"), kNoArgumentsSchema,
                {Cap::runQueries}, ToolScope::any, kArgumentsInput, kRawOutput, {},
                fixedDescription(QStringLiteral(
                    "List the tables in the LOCAL results engine (DuckDB): every table run_query materialized — with "
                    "the SQL that produced it — plus anything you created with query_results.")),
                &runListResultsTablesTool});
  tools.append({QStringLiteral("describe_results_table"), QStringLiteral("Describe result table"),
                QStringLiteral(R"({"type":"object","properties":{"tables":{"type":"array","items":{"type":"string"},"description":"Result-table names to describe."}},"required":["tables"]})"),
                {Cap::runQueries}, ToolScope::any, kArgumentsInput, kRawOutput, {},
                fixedDescription(QStringLiteral(
                    "Column names and DuckDB types for tables in the LOCAL results engine (see list_results_tables).")),
                &runDescribeResultsTableTool});
}

QList<AssistantToolDef> buildAssistantToolRegistry() {
  QList<AssistantToolDef> tools;
  appendChecklistTools(tools);
  appendSchemaTools(tools);
  appendNotebookTools(tools);
  appendQueryEditorTools(tools);
  appendQueryAndResultsTools(tools);
  return tools;
}

bool capabilityAllowed(const WendriftAI::Capabilities& capabilities, ToolCapability capability) {
  switch (capability) {
    case ToolCapability::accessSchema: return capabilities.accessSchema;
    case ToolCapability::readEditor: return capabilities.readEditor;
    case ToolCapability::writeEditor: return capabilities.writeEditor;
    case ToolCapability::runQueries: return capabilities.runQueries;
  }
  return false;
}

QString capabilityRefusal(ToolCapability capability) {
  switch (capability) {
    case ToolCapability::accessSchema: return QStringLiteral("Permission denied: schema access is off.");
    case ToolCapability::readEditor: return QStringLiteral("Permission denied: notebook read is off.");
    case ToolCapability::writeEditor: return QStringLiteral("Permission denied: Update editor is off.");
    case ToolCapability::runQueries: return QStringLiteral("Permission denied: running queries is off.");
  }
  return {};
}

bool scopeFits(ToolScope scope, std::optional<TabKind> kind) {
  switch (scope) {
    case ToolScope::any: return true;
    case ToolScope::notebook: return kind == TabKind::notebook;
    case ToolScope::query: return kind == TabKind::query;
  }
  return false;
}

}  // namespace

const QList<AssistantToolDef>& AssistantToolDef::registry() {
  static const QList<AssistantToolDef> tools = buildAssistantToolRegistry();
  return tools;
}

const AssistantToolDef* AssistantToolDef::byName(const QString& name) {
  static const QHash<QString, const AssistantToolDef*> index = [] {
    QHash<QString, const AssistantToolDef*> built;
    for (const AssistantToolDef& tool : registry()) built.insert(tool.name, &tool);
    return built;
  }();
  return index.value(name, nullptr);
}

std::optional<ToolCapability> AssistantToolDef::firstMissingCapability(
    const WendriftAI::Capabilities& capabilities) const {
  for (ToolCapability capability : enabledBy)
    if (!capabilityAllowed(capabilities, capability)) return capability;
  return std::nullopt;
}

QList<const AssistantToolDef*> availableTools(const AssistantToolHost& host, const QString& tabID) {
  const TabKind kind = host.tabKind(tabID).value_or(TabKind::query);
  const WendriftAI::Capabilities capabilities = host.toolCapabilities(tabID);
  QList<const AssistantToolDef*> kept;
  bool needsCapability = false;
  for (const AssistantToolDef& tool : AssistantToolDef::registry()) {
    if (tool.firstMissingCapability(capabilities) || !scopeFits(tool.scope, kind)) continue;
    kept.append(&tool);
    needsCapability = needsCapability || !tool.enabledBy.isEmpty();
  }
  // The checklist alone is no use to a chat that may do nothing else.
  if (!needsCapability) return {};
  return kept;
}

QList<WendriftAI::ToolSpec> toolSpecs(const AssistantToolHost& host, const QString& tabID) {
  const WendriftAI::Capabilities capabilities = host.toolCapabilities(tabID);
  QList<WendriftAI::ToolSpec> specs;
  for (const AssistantToolDef* tool : availableTools(host, tabID))
    specs.append(WendriftAI::ToolSpec{tool->name, tool->describe(capabilities), tool->parametersJSON});
  return specs;
}

WendriftKit::Task<QString> runToolCall(AssistantToolHost& host, WendriftAI::ToolCall call, QString tabID,
                                       QString chatID) {
  const AssistantToolDef* tool = AssistantToolDef::byName(call.name);
  if (!tool) co_return QStringLiteral("Unknown tool: ") + call.name;
  if (host.isMCPSession(chatID) && host.profileID(tabID) != kMCPProfileID)
    co_return QStringLiteral("MCP sessions can only operate on documents in the MCP profile.");
  if (const std::optional<ToolCapability> missing = tool->firstMissingCapability(host.toolCapabilities(tabID)))
    co_return capabilityRefusal(*missing);
  const std::optional<TabKind> kind = host.tabKind(tabID);
  if (tool->scope == ToolScope::query && kind != TabKind::query)
    co_return QStringLiteral("This chat isn't on a query editor tab.");
  if (tool->scope == ToolScope::notebook && kind != TabKind::notebook)
    co_return QStringLiteral("This chat isn't on a notebook tab.");
  ToolArgs args = ToolArgs::parse(call.argumentsJSON);
  ToolContext context{tabID, chatID, call.id};
  QString reply = co_await tool->run(host, std::move(args), std::move(context));
  co_return reply;
}

}  // namespace Wendrift
