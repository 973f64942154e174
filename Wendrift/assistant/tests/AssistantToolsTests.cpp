// The assistant's tool table: argument reading, the tools offered on a tab, the checks of one
// call before its tool runs, and the connection permissions they read.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

#include <WendriftAI/AgentChecklist.h>
#include <WendriftKit/Executor.h>

#include "assistant/AssistantTools.h"
#include "assistant/EditDiff.h"
#include "assistant/ToolCallPresentation.h"
#include "mcp/ConnectionPermissions.h"
#include "store/PersistChange.h"

namespace Wendrift {
namespace {

TEST(ToolArgs, ReadsTextsNumbersAndListsAsTheToolsExpect) {
  struct Case {
    const char* json;
    std::optional<QString> string;
    std::optional<QStringList> list;
  };
  const Case cases[] = {
      {R"({"k":"abc"})", "abc", QStringList{"abc"}},
      {R"({"k":42})", "42", QStringList{"42"}},
      {R"({"k":-7})", "-7", QStringList{"-7"}},
      {R"({"k":18446744073709551615})", "18446744073709551615", QStringList{"18446744073709551615"}},
      {R"({"k":2.9})", "2", QStringList{"2"}},
      {R"({"k":-2.9})", "-2", QStringList{"-2"}},
      // Past the 64-bit range: no text (never an undefined cast).
      {R"({"k":1e300})", std::nullopt, std::nullopt},
      {R"({"k":-9.3e18})", std::nullopt, std::nullopt},
      {R"({"k":9.223372036854775807e18})", std::nullopt, std::nullopt},
      {R"({"k":true})", std::nullopt, std::nullopt},
      {R"({"k":{"a":1}})", std::nullopt, std::nullopt},
      {R"({"k":null})", std::nullopt, std::nullopt},
      {R"({"k":["t",3,{"o":1},[1],1.5,null]})", std::nullopt, QStringList{"t", "3", "1"}},
      {R"({"k":[{"o":1}]})", std::nullopt, QStringList{}},
      {R"({"other":"x"})", std::nullopt, std::nullopt},
      // Not an object, not JSON, empty: no arguments at all.
      {R"(["k","v"])", std::nullopt, std::nullopt},
      {R"({"k":"v")", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ToolArgs args = ToolArgs::parse(QString::fromUtf8(c.json));
    EXPECT_EQ(args.string("k"), c.string);
    EXPECT_EQ(args.stringArray("k"), c.list);
  }
}

TEST(ToolArgs, NullsGoAtEveryDepthAndDeepNestingIsRefused) {
  const ToolArgs args = ToolArgs::parse(R"({"a":null,"b":{"c":null,"d":[null,{"e":null,"f":1}]},"g":[null]})");
  EXPECT_EQ(args.raw, nlohmann::json::parse(R"({"b":{"d":[{"f":1}]},"g":[]})"));

  const auto nested = [](int depth) {
    return QString(R"({"k":"v","n":)") + QString(depth - 1, u'[') + QString(depth - 1, u']') + u'}';
  };
  EXPECT_EQ(ToolArgs::parse(nested(ToolArgs::kMaxDepth)).string("k"), "v");
  EXPECT_FALSE(ToolArgs::parse(nested(ToolArgs::kMaxDepth + 1)).string("k"));
  // Far past any stack: still just no arguments.
  EXPECT_TRUE(ToolArgs::parse(nested(200000)).raw.empty());
}

// A host over fixed tabs and capabilities; the tools that reach the services are not run here.
class FakeToolHost final : public AssistantToolHost {
 public:
  std::optional<TabKind> tabKind(const QString& tabID) const override {
    const auto found = kinds.constFind(tabID);
    return found == kinds.cend() ? std::nullopt : std::optional<TabKind>(*found);
  }
  std::optional<QString> profileID(const QString& tabID) const override {
    const auto found = profiles.constFind(tabID);
    return found == profiles.cend() ? std::nullopt : std::optional<QString>(*found);
  }
  bool isMCPSession(const QString& chatID) const override { return chatID.startsWith("mcp-"); }
  WendriftAI::Capabilities toolCapabilities(const QString&) const override { return capabilities; }
  AssistantToolsService& toolsService() override { throw std::logic_error("no tool service here"); }
  WendriftAI::AgentChecklist& checklist() override { return list; }
  QString notebookOutline(const QString&) const override { return "The notebook is empty."; }
  QString queryEditorSource(const QString&) const override { return editor; }
  QString parametersDescription(const QString&) const override { return parameters; }
  std::optional<QString> parameterSpecsRefusal(const QList<nlohmann::json>& specs, const QString&) const override {
    if (!specs.isEmpty() && !specs.first().contains("name")) return QStringLiteral("a name is required");
    return std::nullopt;
  }
  WendriftKit::Task<QString> suggestEditorChanges(QString proposed, std::optional<QList<nlohmann::json>> specs,
                                                  ToolContext) override {
    co_return QStringLiteral("staged ") + proposed + (specs ? QStringLiteral(" with %1 specs").arg(specs->size()) : QString());
  }
  WendriftKit::Task<QString> suggestNotebookChanges(QList<nlohmann::json> operations,
                                                    std::optional<QList<nlohmann::json>> specs, ToolContext) override {
    co_return QStringLiteral("staged %1 operations").arg(operations.size()) +
        (specs ? QStringLiteral(" with %1 specs").arg(specs->size()) : QString());
  }

  QHash<QString, TabKind> kinds{{"q", TabKind::query}, {"n", TabKind::notebook}, {"s", TabKind::settings}};
  QHash<QString, QString> profiles{{"q", "p"}, {"n", "p"}, {"m", "mcp"}};
  WendriftAI::Capabilities capabilities{true, true, true, true};
  WendriftAI::AgentChecklist list;
  QString editor;
  QString parameters;
};

QStringList offeredNames(const FakeToolHost& host, const QString& tab) {
  QStringList names;
  for (const WendriftAI::ToolSpec& spec : toolSpecs(host, tab)) names.append(spec.name);
  return names;
}

TEST(AssistantTools, OfferedListsFollowCapabilitiesAndTheTabsKind) {
  FakeToolHost host;
  struct Case {
    WendriftAI::Capabilities capabilities;  // readEditor, writeEditor, accessSchema, runQueries
    QString tab;
    QStringList offered;
  };
  const QStringList checklist{"add_task", "next_task", "complete_task"};
  const QStringList schema{"list_tables", "describe_table", "search_partitions"};
  const QStringList results{"run_query", "query_results", "list_results_tables", "describe_results_table"};
  const Case cases[] = {
      {{true, true, true, true}, "q", checklist + schema + QStringList{"read_query", "suggest_changes_for_editor"} + results},
      {{true, false, true, true}, "q", checklist + schema + QStringList{"read_query"} + results},
      {{true, true, true, true}, "n", checklist + schema + QStringList{"read_notebook", "suggest_notebook_changes"} + results},
      // A tab that does not exist is offered what a query tab is.
      {{true, true, true, true}, "gone", checklist + schema + QStringList{"read_query", "suggest_changes_for_editor"} + results},
      {{true, true, true, true}, "s", checklist + schema + results},
      {{false, false, false, true}, "n", checklist + results},
      {{false, true, true, false}, "q", checklist + schema + QStringList{"suggest_changes_for_editor"}},
      // Only the checklist would be left: nothing is offered.
      {{false, false, false, false}, "q", {}},
      {{false, false, false, false}, "n", {}},
  };
  for (const Case& c : cases) {
    host.capabilities = c.capabilities;
    EXPECT_EQ(offeredNames(host, c.tab), c.offered) << c.tab.toStdString();
  }
  for (const WendriftAI::ToolSpec& spec : toolSpecs(host, "q")) {
    SCOPED_TRACE(spec.name.toStdString());
    EXPECT_FALSE(spec.description.isEmpty());
    EXPECT_TRUE(QJsonDocument::fromJson(spec.parametersJSON.toUtf8()).isObject());
  }
}

TEST(AssistantTools, EachCallIsCheckedBeforeItsToolRuns) {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  FakeToolHost host;
  const auto run = [&](const QString& name, const QString& args, const QString& tab, const QString& chat = "c1") {
    auto task = runToolCall(host, WendriftAI::ToolCall{"call_0", name, args}, tab, chat);
    executor.runUntilIdle();
    EXPECT_TRUE(task.isDone());
    return task.result();
  };
  struct Case {
    WendriftAI::Capabilities capabilities;
    const char* name;
    const char* args;
    const char* tab;
    const char* chat;
    const char* reply;
  };
  const WendriftAI::Capabilities all{true, true, true, true};
  const Case cases[] = {
      {all, "drop_table", "{}", "q", "c1", "Unknown tool: drop_table"},
      {all, "", "{}", "q", "c1", "Unknown tool: "},
      // An outside agent only works in its own profile, whatever the tool needs.
      {all, "next_task", "{}", "q", "mcp-1", "MCP sessions can only operate on documents in the MCP profile."},
      {all, "next_task", "{}", "gone", "mcp-1", "MCP sessions can only operate on documents in the MCP profile."},
      {{true, true, true, false}, "describe_results_table", "{}", "q", "c1", "Permission denied: running queries is off."},
      {{true, true, false, true}, "list_tables", "{}", "q", "c1", "Permission denied: schema access is off."},
      {{false, true, true, true}, "read_query", "{}", "q", "c1", "Permission denied: notebook read is off."},
      {all, "read_query", "{}", "n", "c1", "This chat isn't on a query editor tab."},
      {all, "read_notebook", "{}", "q", "c1", "This chat isn't on a notebook tab."},
      {all, "read_notebook", "{}", "gone", "c1", "This chat isn't on a notebook tab."},
      {all, "read_query", "{}", "gone", "c1", "This chat isn't on a query editor tab."},
      // The tools' own argument checks: null, blank, unparsable all read as missing.
      {all, "run_query", R"({"sql":null})", "q", "c1", "Provide a `sql` string — a single read-only SQL statement to run."},
      {all, "run_query", "{\"sql\":\" \\n \"}", "q", "c1",
       "Provide a `sql` string — a single read-only SQL statement to run."},
      {all, "run_query", "not json", "m", "mcp-1", "Provide a `sql` string — a single read-only SQL statement to run."},
      {all, "query_results", "[]", "q", "c1",
       "Provide a `sql` string — a DuckDB SQL statement to run against the local results engine."},
      {all, "add_task", "{}", "q", "c1", "A 'text' is required."},
      {all, "read_notebook", "{}", "n", "c1", "The notebook is empty."},
      {all, "read_query", "{}", "q", "c1", "The query editor is empty."},
      {{true, false, true, true}, "suggest_changes_for_editor", R"({"sql":"x"})", "q", "c1",
       "Permission denied: Update editor is off."},
      {all, "suggest_changes_for_editor", R"({"sql":null})", "q", "c1", "No SQL provided."},
      {all, "suggest_notebook_changes", R"({"changes":[]})", "q", "c1", "This chat isn't on a notebook tab."},
      {{true, false, true, true}, "suggest_notebook_changes", R"({"changes":[]})", "n", "c1",
       "Permission denied: Update editor is off."},
      // Only objects are operations; a bad parameter set stops the call before anything is staged.
      {all, "suggest_notebook_changes", R"({"changes":[{"op":"add"},3,"x",{"op":"delete"}]})", "n", "c1",
       "staged 2 operations"},
      {all, "suggest_notebook_changes", R"({"changes":{"op":"add"},"parameters":[{"name":"a"}]})", "n", "c1",
       "staged 0 operations with 1 specs"},
      {all, "suggest_notebook_changes", R"({"changes":[],"parameters":[{"type":"text"}]})", "n", "c1",
       "Parameter rejected: a name is required"},
      {all, "suggest_changes_for_editor", R"({"sql":12})", "q", "c1", "staged 12"},
      {all, "suggest_changes_for_editor", R"({"sql":"x","parameters":{"name":"a"}})", "q", "c1", "staged x"},
      {all, "suggest_changes_for_editor", R"({"sql":"x","parameters":[{"name":"a"},{"name":"b"}]})", "q", "c1",
       "staged x with 2 specs"},
      {all, "suggest_changes_for_editor", R"({"sql":"x","parameters":[{"type":"text"}]})", "q", "c1",
       "Parameter rejected: a name is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args + " on " + c.tab);
    host.capabilities = c.capabilities;
    EXPECT_EQ(run(c.name, c.args, c.tab, c.chat).toStdString(), std::string(c.reply));
  }

  host.capabilities = all;
  host.editor = "  select 1\n";
  host.parameters = "\n\nParameters:\n:a text";
  EXPECT_EQ(run("read_query", "{}", "q"), "Current query editor SQL:\n  select 1\n\n\nParameters:\n:a text");
  // The checklist is the chat's own; a number reads as its decimal text.
  run("add_task", R"({"text":12})", "q", "c1");
  EXPECT_EQ(host.list.items("c1").size(), 1);
  EXPECT_EQ(host.list.items("c1").first().text, "12");
  EXPECT_TRUE(host.list.items("c2").isEmpty());
}

TEST(AssistantTools, PresentationsShowTheSQLAndTheSummaryLines) {
  const AssistantToolDef* run = AssistantToolDef::byName("run_query");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->inputPresentation.custom(ToolArgs::parse(R"({"sql":"select 1"})")),
            (ToolDetail{ToolDetail::Kind::sql, "select 1"}));
  EXPECT_FALSE(run->inputPresentation.custom(ToolArgs::parse("{}")));
  EXPECT_EQ(run->outputPresentation.custom("The query: 1 row(s)\nid\n1\n[full result stored]\n\n[more]"),
            (ToolDetail{ToolDetail::Kind::text, "The query: 1 row(s)\n[full result stored]\n[more]"}));
  EXPECT_EQ(run->outputPresentation.custom("one line"), (ToolDetail{ToolDetail::Kind::text, "one line"}));
  const AssistantToolDef* describe = AssistantToolDef::byName("describe_table");
  EXPECT_EQ(describe->headerHint(ToolArgs::parse(R"({"table":"orders"})")), "orders");
  EXPECT_FALSE(describe->headerHint(ToolArgs::parse(R"({"tables":["orders"]})")));
}

TEST(ConnectionPermissions, EffectiveLevelsAndCapabilities) {
  using P = ToolPermission;
  struct Case {
    QMap<QString, ToolPermission> tools;
    QString word;
    ToolPermission level;
  };
  const Case cases[] = {
      {ConnectionPermissions::defaultPermissions().tools, "writeEditor", P::ask},
      {ConnectionPermissions::defaultPermissions().tools, "runQueries", P::automatic},
      {{}, "writeEditor", P::deny},
      {{}, "accessSchema", P::automatic},
      {{}, "readEditor", P::automatic},
      {{}, "runQueries", P::automatic},
      {{}, "somethingElse", P::automatic},
      {{{"accessSchema", P::deny}, {"runQueries", P::automatic}}, "runQueries", P::deny},
      {{{"accessSchema", P::automatic}, {"runQueries", P::deny}}, "runQueries", P::deny},
      {{{"accessSchema", P::automatic}, {"runQueries", P::deny}}, "accessSchema", P::automatic},
      {{{"runQueries", P::ask}}, "runQueries", P::ask},
  };
  for (const Case& c : cases) {
    ConnectionPermissions permissions;
    permissions.tools = c.tools;
    EXPECT_EQ(permissions.level(c.word), c.level) << c.word.toStdString();
  }
  EXPECT_EQ(capabilities(ConnectionPermissions::defaultPermissions()), (WendriftAI::Capabilities{true, true, true, true}));
  ConnectionPermissions schemaOff;
  schemaOff.tools = {{"accessSchema", P::deny}, {"runQueries", P::automatic}};
  // Rule 1 and rule 3 together: no schema means no queries; a missing writeEditor means no edits.
  EXPECT_EQ(capabilities(schemaOff), (WendriftAI::Capabilities{true, false, false, false}));
}

TEST(ConnectionPermissions, JSONFormAndItsDecoding) {
  ConnectionPermissions permissions = ConnectionPermissions::defaultPermissions();
  permissions.tables.insert("orders", TableAccessRule{ToolPermission::deny});
  permissions.tables.insert("bare", TableAccessRule{});
  const QJsonObject json = permissionsJSON(permissions);
  EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
            R"({"tableDefault":"ask","tables":{"bare":{},"orders":{"level":"deny"}},"tools":{"accessSchema":"auto","readEditor":"auto","runQueries":"auto","writeEditor":"ask"}})");
  EXPECT_EQ(permissionsFromJSON(json), permissions);

  const auto decode = [](const char* text) { return permissionsFromJSON(QJsonDocument::fromJson(text).object()); };
  const std::optional<ConnectionPermissions> lenient =
      decode(R"({"tools":{},"tableDefault":"Deny","tables":{"t":{}},"extra":1})");
  ASSERT_TRUE(lenient);
  EXPECT_TRUE(lenient->tools.isEmpty());
  EXPECT_EQ(lenient->tableDefault, ToolPermission::ask);
  EXPECT_EQ(lenient->tables.value("t"), TableAccessRule{});
  for (const char* broken : {R"({"tools":{},"tableDefault":"ask"})", R"({"tools":{},"tables":{}})",
                             R"({"tableDefault":"ask","tables":{}})", R"({"tools":{"a":1},"tableDefault":"ask","tables":{}})",
                             R"({"tools":{},"tableDefault":"ask","tables":{"t":{"level":2}}})",
                             R"({"tools":{},"tableDefault":true,"tables":{}})"})
    EXPECT_FALSE(decode(broken)) << broken;
  EXPECT_FALSE(toolPermissionFromRawValue("Deny"));
}

struct PermissionWrites final : ChangePersisting {
  void persistChange(const PersistChange& change) override {
    const PersistChangeValue& value = change;
    if (const auto* permissions = std::get_if<Persist::Permissions>(&value)) names.append(permissions->name);
  }
  QStringList names;
};

TEST(ConnectionPermissions, ChangesStartFromTheDefaultsAndAreEachPersisted) {
  PermissionsByConnection map;
  PermissionWrites writes;
  setToolPermission(map, writes, ToolPermission::deny, "accessSchema", "c1");
  EXPECT_EQ(map->value("c1").tools.value("accessSchema"), ToolPermission::deny);
  EXPECT_EQ(map->value("c1").tools.value("runQueries"), ToolPermission::deny);
  EXPECT_EQ(map->value("c1").tools.value("writeEditor"), ToolPermission::ask);
  setToolPermission(map, writes, ToolPermission::automatic, "accessSchema", "c1");
  EXPECT_EQ(map->value("c1").level("runQueries"), ToolPermission::deny);

  setToolPermission(map, writes, ToolPermission::ask, "writeEditor", "c2");
  EXPECT_EQ(map->value("c2"), ConnectionPermissions::defaultPermissions());
  setTableAccess(map, writes, std::nullopt, "t", "c3");
  EXPECT_TRUE(map->contains("c3"));
  setTableAccess(map, writes, ToolPermission::deny, "t", "");
  setTableDefaultPermission(map, writes, ToolPermission::deny, "");
  EXPECT_EQ(map->value("").tables.value("t").level, ToolPermission::deny);
  EXPECT_EQ(map->value("").tableDefault, ToolPermission::deny);
  setTableAccess(map, writes, std::nullopt, "t", "");
  EXPECT_FALSE(map->value("").tables.contains("t"));
  EXPECT_EQ(writes.names, (QStringList{"c1", "c1", "c2", "c3", "", "", ""}));
}

TEST(ToolCallPresentation, ArgumentsLabelsAndTheMemo) {
  using P = ToolCallPresentation;
  EXPECT_EQ(P::prettyArguments(std::nullopt), (P{std::nullopt, QString()}));
  EXPECT_EQ(P::prettyArguments(QStringLiteral("[1,2]")), (P{std::nullopt, "[1,2]"}));
  EXPECT_EQ(P::prettyArguments(QStringLiteral("not json")), (P{std::nullopt, "not json"}));
  EXPECT_EQ(P::prettyArguments(QStringLiteral(R"({"table":"t","cell":3})")).argLabel, "3");
  EXPECT_EQ(P::prettyArguments(QStringLiteral(R"({"zeta":1,"alpha":"x"})")).prettyArgs, "{\n  \"alpha\": \"x\",\n  \"zeta\": 1\n}");
  // Nesting past the tools' limit is shown as it came, never printed recursively.
  const QString deep = QString(5000, u'[') + QString(5000, u']');
  EXPECT_EQ(P::prettyArguments("{\"a\":" + deep + "}").prettyArgs, "{\"a\":" + deep + "}");

  // The memo empties whole past 128 texts, just before the next one goes in.
  for (int i = 0; P::memoSizeForTesting() < 129; ++i) P::prettyArguments(QStringLiteral("{\"fill\":%1}").arg(i));
  EXPECT_EQ(P::memoSizeForTesting(), 129);
  P::prettyArguments(QStringLiteral("{\"next\":true}"));
  EXPECT_EQ(P::memoSizeForTesting(), 1);
}

TEST(ToolCallPresentation, HeadersDetailsAndFailures) {
  using P = ToolCallPresentation;
  EXPECT_EQ(P::display("describe_table", QStringLiteral(R"({"tables":["a"]})"), std::nullopt),
            (P::Header{"Describe table", std::nullopt, false}));
  EXPECT_EQ(P::display("describe_table", QStringLiteral(R"({"table":"a"})"), QStringLiteral("x")),
            (P::Header{"Describe table", "a", true}));
  EXPECT_EQ(P::display("list_results_tables", QStringLiteral("{}"), QString()),
            (P::Header{"List result tables", std::nullopt, false}));
  EXPECT_EQ(P::display("run_query", QStringLiteral(R"({"sql":"select 1"})"), std::nullopt),
            (P::Header{"Run query", std::nullopt, true}));
  EXPECT_EQ(P::detail("drop_all", QStringLiteral(R"({"kind":"x"})"), QStringLiteral("done")),
            (P::Display{"drop_all", "x", ToolDetail{ToolDetail::Kind::text, "{\n  \"kind\": \"x\"\n}"},
                        ToolDetail{ToolDetail::Kind::text, "done"}}));
  EXPECT_EQ(P::detail("run_query", std::nullopt, QString()),
            (P::Display{"Run query", std::nullopt, std::nullopt, ToolDetail{ToolDetail::Kind::text, ""}}));
  EXPECT_EQ(P::detail("list_tables", QStringLiteral("{}"), QString()),
            (P::Display{"List tables", std::nullopt, std::nullopt, std::nullopt}));

  struct Case {
    std::optional<QString> output;
    bool error;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"The query error: relation does not exist", true},
      {"Permission denied: x error: y", false},
      {"The user denied access. Query not run error: ", false},
      {"fine\nsecond error: line", false},
      {"first\r\nthen error: here", true},
      {"Error: at the start", false},
      {"The query ERROR: loud", false},
  };
  for (const Case& c : cases) EXPECT_EQ(P::looksLikeError(c.output), c.error) << c.output.value_or("(none)").toStdString();
}

EditSuggestion suggestion(const QString& original, const QString& proposed) {
  return EditSuggestion{original, proposed, EditDiff::segments(original, proposed)};
}

TEST(EditDiff, SegmentsHunksAndTheTextsTheDecisionsGive) {
  const auto hunk = [](const char* id, QStringList del, QStringList add) {
    return DiffSegment(EditHunk{QString::fromLatin1(id), std::move(del), std::move(add), HunkDecision::pending});
  };
  const auto context = [](QStringList lines) { return DiffSegment(DiffContext{std::move(lines)}); };
  struct Case {
    const char* original;
    const char* proposed;
    QList<DiffSegment> segments;
  };
  const Case cases[] = {
      {"a\nb", "a\nb", {context({"a", "b"})}},
      {"", "x", {hunk("h0", {""}, {"x"})}},
      {"", "", {context({""})}},
      {"x", "y", {hunk("h0", {"x"}, {"y"})}},
      {"a", "a\n", {context({"a"}), hunk("h0", {}, {""})}},
      {"a\nb\nc", "a\nB\nc\nd", {context({"a"}), hunk("h0", {"b"}, {"B"}), context({"c"}), hunk("h1", {}, {"d"})}},
      {"a\r\nb", "a\nb", {hunk("h0", {"a\r"}, {"a"}), context({"b"})}},
      // Canonically equal but not the same units: the proposal's own form is what it proposes.
      {"x\ncaf\u00e9", "x\ncafe\u0301", {context({"x"}), hunk("h0", {"caf\u00e9"}, {"cafe\u0301"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.original) + " -> " + c.proposed);
    EditSuggestion made = suggestion(c.original, c.proposed);
    EXPECT_EQ(made.segments, c.segments);
    EXPECT_EQ(made.resultText(), c.proposed);
    made.setAllDecisions(HunkDecision::reject);
    EXPECT_EQ(made.resultText(), c.original);
  }
  EditSuggestion mixed = suggestion("a\nb\nc", "a\nB\nc\nd");
  const EditSuggestion before = mixed;
  mixed.setDecision(HunkDecision::accept, "h9");
  EXPECT_EQ(mixed, before);
  EXPECT_EQ(mixed.addedLineCount(), 2);
  EXPECT_EQ(mixed.removedLineCount(), 1);
  mixed.setDecision(HunkDecision::reject, "h0");
  mixed.setDecision(HunkDecision::accept, "h1");
  EXPECT_EQ(mixed.resultText(), "a\nb\nc\nd");
  EXPECT_TRUE(mixed.outcomeMessage().startsWith(
      "The user accepted 1 of 2 suggested edits and rejected 1. The accepted changes were applied to the editor and "
      "saved. Accept this decision"));
  EXPECT_EQ(mixed.followUpDirective(),
            "I applied the edits you accepted and left the rest. What else would you like to change?");
  mixed.setAllDecisions(HunkDecision::reject);
  EXPECT_TRUE(mixed.outcomeMessage().startsWith("The user rejected all 2 suggested edits. The editor was left unchanged."));
  EXPECT_TRUE(mixed.followUpDirective()->startsWith("You rejected the suggested edits"));
  EditSuggestion one = suggestion("x", "y");
  one.setAllDecisions(HunkDecision::accept);
  EXPECT_EQ(one.outcomeMessage(), "The user accepted all 1 suggested edit. The changes were applied to the editor and saved.");
  EXPECT_FALSE(one.followUpDirective());
}

// Proposals past the editor's limits are refused; large ones that fit are diffed without the
// full table, with the same texts as the outcome.
TEST(EditDiff, LargeProposalsAreBoundedOrRefused) {
  QStringList lines;
  for (int i = 0; i < 9999; ++i) lines.append(QStringLiteral("select %1 as value_%1 from generated").arg(i % 700));
  const QString original = lines.join(u'\n');
  EXPECT_FALSE(EditDiff::refusal(original));
  QStringList edited = lines;
  for (int i = 0; i < 10; ++i) edited[i * 997] = QStringLiteral("-- edited %1").arg(i);
  edited.insert(5000, QStringLiteral("-- inserted"));
  edited.removeAt(9000);
  const QString proposed = edited.join(u'\n');
  EditSuggestion big = suggestion(original, proposed);
  EXPECT_EQ(big.hunks().size(), 12);
  EXPECT_EQ(big.resultText(), proposed);
  big.setAllDecisions(HunkDecision::reject);
  EXPECT_EQ(big.resultText(), original);

  // Past the table: every middle line differs, so nothing is trimmed and the script takes over.
  QStringList other;
  for (int i = 0; i < 9999; ++i) other.append(QStringLiteral("other %1").arg(i % 13));
  const QString rewritten = other.join(u'\n');
  EditSuggestion rewrite = suggestion(original, rewritten);
  EXPECT_EQ(rewrite.resultText(), rewritten);
  rewrite.setAllDecisions(HunkDecision::reject);
  EXPECT_EQ(rewrite.resultText(), original);

  QStringList tooMany = lines;
  tooMany.append(QStringLiteral("select 1"));
  EXPECT_EQ(EditDiff::refusal(tooMany.join(u'\n')),
            "The proposed SQL has 10000 lines; the editor holds at most 9,999. Propose a shorter text — nothing was "
            "changed.");
  EXPECT_TRUE(EditDiff::refusal(QString(1000001, u'x'))->startsWith("The proposed SQL has 1000001 characters"));
}

}  // namespace
}  // namespace Wendrift
