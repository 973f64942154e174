#include "mcp/MCPManagementTools.h"

#include <nlohmann/json.hpp>

namespace Wendrift {

namespace {

using OrderedJSON = nlohmann::ordered_json;

QString jsonText(const OrderedJSON& value) { return QString::fromStdString(value.dump()); }

const char* const kParametersGuide =
    "PARAMETERS (`:name` placeholders the user can change without editing SQL).\n"
    "Types: text · number (min/max/step) · boolean · singleSelect / multiSelect (options: a static list, or a query "
    "whose first column is the list; multiSelect also has hasAllOption) · datetime (a single date-time; has "
    "timeZone) · dateRange (a from→to range; default is [fromExpr,toExpr] like [\"now-6h\",\"now\"]; has timeZone).\n"
    "USING THEM IN SQL — reference the marker in the query and the binder substitutes a safe bound value (never "
    "string-interpolated):\n"
    "• scalar (text/number/boolean/datetime/singleSelect): `WHERE x = :name`\n"
    "• multiSelect: `WHERE x IN (:name)` → expands to IN ($1,$2,…)\n"
    "• dateRange: does NOT use `:name` — it exposes TWO markers `:name_from` and `:name_to`   (each a timestamp; "
    "from=start-of-unit, to=end-of-unit in the param's zone):   `WHERE ts BETWEEN :name_from AND :name_to`\n"
    "Write the SQL to reference the marker AND define the matching parameter in the same edit.";

OrderedJSON parametersProperty() {
  auto prop = [](const char* type, const char* description) {
    return OrderedJSON{{"type", type}, {"description", description}};
  };
  OrderedJSON stringArray = {{"type", "array"}, {"items", {{"type", "string"}}}};
  OrderedJSON properties = OrderedJSON::object();
  properties["name"] = prop("string",
                            "Marker name WITHOUT the colon. Sanitized to a SQL identifier (ASCII "
                            "letters/digits/underscore, never starting with a digit, max 24 chars).");
  properties["type"] = prop("string",
                            "The input type / picker. 'datetime' = a single date-time; 'dateRange' = a from→to range.");
  properties["type"]["enum"] = {"text", "number", "boolean", "singleSelect", "multiSelect", "dateRange", "datetime"};
  properties["default"] = stringArray;
  properties["default"]["description"] =
      "Default value(s). Scalars use one element; 'multiSelect' uses many; 'datetime' uses one 'yyyy-MM-dd "
      "HH:mm:ss'; 'dateRange' uses [fromExpr,toExpr] Grafana expressions e.g. [\"now-6h\",\"now\"] (relative "
      "now-6h/now/d, or an absolute timestamp).";
  properties["options"] = stringArray;
  properties["options"]["description"] = "singleSelect/multiSelect ONLY: a static list of choices.";
  properties["optionsQuery"] = prop("string",
                                    "singleSelect/multiSelect ONLY: a SQL query whose FIRST column is the option list "
                                    "(use instead of 'options'). Runs against the document's connection unless "
                                    "'optionsConnection' is given.");
  properties["optionsConnection"] =
      prop("string", "Connection id (from list_connections) the optionsQuery runs against. Optional.");
  properties["queryTimeoutSeconds"] =
      prop("integer",
           "singleSelect/multiSelect with an optionsQuery ONLY: statement timeout for the option query, in seconds "
           "(clamped 5–300). Defaults to 60 if omitted; raise it for a heavy option query.");
  properties["hasAllOption"] = prop("boolean", "multiSelect ONLY: offer an 'All' shortcut.");
  properties["min"] = prop("number", "number ONLY: minimum.");
  properties["max"] = prop("number", "number ONLY: maximum.");
  properties["step"] = prop("number", "number ONLY: step.");
  properties["timeZone"] = prop("string",
                                "datetime/dateRange ONLY: the zone now/today/this-month snaps + typed dates resolve in "
                                "— 'UTC' (default), 'local', or an IANA id like 'America/New_York'. Match the data's "
                                "convention.");
  properties["placeholder"] = prop("string", "text/number ONLY: placeholder hint.");
  return {{"type", "array"},
          {"description",
           "Optional. The FULL desired parameter set for this document (declarative — matched by name: updates "
           "existing, adds new, removes any not listed; OMIT the key to leave parameters unchanged)."},
          {"items", {{"type", "object"}, {"properties", properties}, {"required", {"name", "type"}}}}};
}

QList<MCPToolEntry> makeManagementTools() {
  const QString empty = QStringLiteral("{\"type\":\"object\",\"properties\":{}}");
  const QString idSchema =
      QStringLiteral("{\"type\":\"object\",\"properties\":{\"id\":{\"type\":\"string\"}},\"required\":[\"id\"]}");
  const QString createSchema = jsonText(
      {{"type", "object"},
       {"properties",
        {{"title", {{"type", "string"}, {"description", "Document title (kept short — max 32 characters)"}}},
         {"connection", {{"type", "string"}, {"description", "Connection id from list_connections"}}}}},
       {"required", {"connection"}}});
  const QString waitSchema = jsonText(
      {{"type", "object"},
       {"properties", {{"id", {{"type", "string"}, {"description", "The approval id from run_query's message"}}}}},
       {"required", {"id"}}});
  const QString setQuerySchema =
      jsonText({{"type", "object"},
                {"properties", {{"sql", {{"type", "string"}}}, {"parameters", parametersProperty()}}},
                {"required", {"sql"}}});
  const OrderedJSON cellItem = {
      {"type", "object"},
      {"properties",
       {{"kind", {{"type", "string"}, {"enum", {"sql", "markdown", "chart"}}}}, {"source", {{"type", "string"}}}}},
      {"required", {"kind"}}};
  const QString setNotebookSchema = jsonText(
      {{"type", "object"},
       {"properties", {{"cells", {{"type", "array"}, {"items", cellItem}}}, {"parameters", parametersProperty()}}},
       {"required", {"cells"}}});
  const QString guide = QString::fromUtf8(kParametersGuide);
  return {
      {QStringLiteral("list_documents"),
       QStringLiteral("List the documents (query editors and notebooks) in the MCP profile — the only profile MCP can "
                      "see."),
       empty},
      {QStringLiteral("create_query"),
       QStringLiteral("Create a new SQL query editor in the MCP profile and make it the current document. Requires a "
                      "connection id (list_connections)."),
       createSchema},
      {QStringLiteral("create_notebook"),
       QStringLiteral("Create a new notebook in the MCP profile and make it the current document. Requires a "
                      "connection id (list_connections)."),
       createSchema},
      {QStringLiteral("select_document"), QStringLiteral("Switch the current document (see list_documents for ids)."),
       idSchema},
      {QStringLiteral("list_connections"),
       QStringLiteral("List the user's configured database connections (ids, names, engine kinds — never "
                      "credentials)."),
       empty},
      {QStringLiteral("set_connection"),
       QStringLiteral("Point the current document at a connection (see list_connections). Documents start with NO "
                      "connection — set one before run_query."),
       idSchema},
      {QStringLiteral("wait_for_approval"),
       QStringLiteral("Block (up to ~45s) until the user decides a pending approval. Loop it after run_query returns "
                      "an approval link; retry the query once approved."),
       waitSchema},
      {QStringLiteral("set_query"),
       QStringLiteral("Replace the current query editor's SQL (direct edit — the user reviews in the app). Optionally "
                      "attach the document's parameters via `parameters`. ") +
           guide,
       setQuerySchema},
      {QStringLiteral("read_notebook"),
       QStringLiteral("Read the current notebook as JSON: {title, cells: [{index, kind, source, results: [table…] "
                      "once run}], parameters: [{name, type, default, markers, …}]} — the same shapes set_notebook "
                      "accepts."),
       empty},
      {QStringLiteral("set_notebook"),
       QStringLiteral(
           "Replace the current notebook's content wholesale (direct edit — the user reviews in the app). Cells run "
           "top to bottom and are numbered 1..N in order. A chart cell's source is a JSON spec binding a SQL cell's "
           "result BY CELL NUMBER: "
           "{\"cell\":2,\"statement\":1,\"mark\":\"bar|line|area|point|arc|tick\",\"x\":\"col\",\"y\":\"col\","
           "\"color\":\"col\",\"title\":\"…\"} (statement defaults to 1; pie/arc needs y + color, every other mark "
           "needs x + y). Never bind a chart to run_query's ai_result_* tables — they live outside the notebook; "
           "make the query a sql cell here instead. Structural problems are rejected with the reasons; warnings "
           "(e.g. a :name with no matching parameter) come back on the success reply.\nOptionally attach the "
           "document's parameters via `parameters`. ") +
           guide,
       setNotebookSchema},
  };
}

}  // namespace

const QList<MCPToolEntry>& mcpManagementTools() {
  static const QList<MCPToolEntry> tools = makeManagementTools();
  return tools;
}

const QSet<QString>& mcpExcludedToolNames() {
  static const QSet<QString> names = {QStringLiteral("suggest_changes_for_editor"),
                                      QStringLiteral("suggest_notebook_changes"), QStringLiteral("add_task"),
                                      QStringLiteral("next_task"), QStringLiteral("complete_task")};
  return names;
}

bool isMCPManagementTool(const QString& name) {
  const auto& tools = mcpManagementTools();
  return std::any_of(tools.cbegin(), tools.cend(), [&](const MCPToolEntry& tool) { return tool.name == name; });
}

}  // namespace Wendrift
