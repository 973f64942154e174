#include <gtest/gtest.h>

#include <WendriftKit/FormatDuration.h>
#include "documents/chrome/DocumentChrome.h"
#include "documents/DocumentValidator.h"
#include <WendriftKit/ByteText.h>
#include "ui/theme/ThemeHolder.h"

#include <cmath>

namespace Wendrift {
namespace {

using DocumentValidator::Issue;
using DocumentValidator::Severity;

NotebookCell sql(std::int64_t ordinal, const QString& source) {
  return NotebookCell{QStringLiteral("s%1").arg(ordinal), NotebookCellKind::sql, source, ordinal,
                      CellDisplayMode::visible};
}
NotebookCell md(std::int64_t ordinal, const QString& source = {}) {
  return NotebookCell{QStringLiteral("m%1").arg(ordinal), NotebookCellKind::markdown, source, ordinal,
                      CellDisplayMode::visible};
}
NotebookCell chart(std::int64_t ordinal, const QString& source) {
  return NotebookCell{QStringLiteral("c%1").arg(ordinal), NotebookCellKind::chart, source, ordinal,
                      CellDisplayMode::visible};
}
DocumentParameter param(const QString& name, ParamType type = ParamType::text) {
  DocumentParameter p;
  p.id = name;
  p.name = name;
  p.type = type;
  return p;
}

struct Case {
  const char* name;
  Document document;
  QList<DocumentParameter> parameters;
  bool strict = false;
  QStringList expected;  // Issue::description() of each issue, in order
};

QStringList descriptions(const QList<Issue>& issues) {
  QStringList out;
  for (const auto& issue : issues) out << issue.description();
  return out;
}

TEST(DocumentValidator, EveryRuleInOrderWithExactTexts) {
  const QString dash = QStringLiteral(" \u2014 ");
  DocumentParameter range = param("d", ParamType::dateRange);
  DocumentParameter select = param("pick", ParamType::singleSelect);
  select.config.optionSource = ParamConfig::OptionSource::query;
  select.config.querySQL = " \n\t ";
  QList<NotebookCell> many;
  for (int i = 1; i <= 1001; ++i) many << sql(i, "select 1");

  const QList<Case> cases = {
      {"empty notebook", Document{Document::Role::notebook, {}}, {}, false, {}},
      {"empty query", Document{Document::Role::query, {}}, {}, false,
       {"ERROR" + dash + "a query editor is a single SQL cell; this document has 0 cell(s)"}},
      {"query of one markdown cell", Document{Document::Role::query, {md(1)}}, {}, false,
       {"ERROR" + dash + "a query editor is a single SQL cell; this document has 1 cell(s)"}},
      {"query of 1001 cells", Document{Document::Role::query, many}, {}, false,
       {"ERROR" + dash + "a query editor is a single SQL cell; this document has 1001 cell(s)",
        "ERROR" + dash + "a notebook can have at most 1000 cells; this document has 1001"}},
      {"blank chart, lenient", Document{Document::Role::notebook, {chart(1, "  \n ")}}, {}, false,
       {"warning" + dash + "cell 1: chart has no source table bound \u2014 the user must pick one"}},
      {"blank chart, strict", Document{Document::Role::notebook, {chart(1, "")}}, {}, true,
       {"ERROR" + dash + "cell 1: chart has no source \u2014 bind it to a SQL cell with {\"cell\": <cell number>}"}},
      {"array, number and text are unreadable",
       Document{Document::Role::notebook, {chart(1, "[1]"), chart(2, "42"), chart(3, "not json")}}, {}, false,
       {"ERROR" + dash + "cell 1: unreadable chart spec (not a JSON object)",
        "ERROR" + dash + "cell 2: unreadable chart spec (not a JSON object)",
        "ERROR" + dash + "cell 3: unreadable chart spec (not a JSON object)"}},
      {"empty object is unbound", Document{Document::Role::notebook, {chart(1, "{}")}}, {}, false,
       {"warning" + dash + "cell 1: chart has no source table bound \u2014 the user must pick one"}},
      {"a mark outside the six decodes to nothing",
       Document{Document::Role::notebook, {chart(1, R"({"table":"t","mark":"pie"})")}}, {}, false,
       {"warning" + dash + "cell 1: chart has no source table bound \u2014 the user must pick one"}},
      {"assistant table and no x: binding first",
       Document{Document::Role::notebook, {chart(1, R"({"table":"ai_result_7","mark":"bar","y":"n"})")}}, {}, false,
       {"ERROR" + dash +
            "cell 1: chart is bound to ai_result_7 \u2014 an internal assistant table in a separate engine that gets "
            "pruned; add the query as a SQL cell and bind the chart to that cell instead",
        "ERROR" + dash + "cell 1: a bar chart needs both x and y \u2014 it would render blank"}},
      {"leading zeros bind to an SQL cell's ordinal",
       Document{Document::Role::notebook,
                {sql(3, "select 1"), chart(4, R"({"table":"cell_003_query_1_results","mark":"line","x":"a","y":"b"})")}},
       {}, false, {}},
      {"a markdown ordinal does not bind",
       Document{Document::Role::notebook,
                {md(3), chart(4, R"({"table":"cell_3_query_1_results","mark":"area","x":"","y":""})")}},
       {}, false, {"warning" + dash + "cell 2: no cell in this document produces table cell_3_query_1_results"}},
      {"a query tab's table never binds; area takes \"a \"",
       Document{Document::Role::notebook, {sql(1, "select 1"), chart(2, R"({"table":"query_2_results","mark":"area"})")}},
       {}, false,
       {"warning" + dash + "cell 2: no cell in this document produces table query_2_results",
        "ERROR" + dash + "cell 2: a area chart needs both x and y \u2014 it would render blank"}},
      {"pie with y and color and no x is fine; line without color is fine",
       Document{Document::Role::notebook,
                {sql(1, "select 1"), chart(2, R"({"table":"cell_1_query_1_results","mark":"arc","y":"v","color":"c"})"),
                 chart(3, R"({"table":"cell_1_query_1_results","mark":"line","x":"a","y":"b"})")}},
       {}, false, {}},
      {"pie without color",
       Document{Document::Role::notebook,
                {sql(1, "select 1"), chart(2, R"({"table":"cell_1_query_1_results","mark":"arc","y":"v"})")}},
       {}, false,
       {"ERROR" + dash +
        "cell 2: a pie (arc) chart needs y (the value) and color (the category) \u2014 it would render blank"}},
      {"date range: d_to counts, d alone does not",
       Document{Document::Role::notebook, {sql(1, "select :d_to"), sql(2, "select :d, :d, :x")}}, {range}, false,
       {"warning" + dash + "cell 2: :d has no matching parameter \u2014 it will reach the server as literal text",
        "warning" + dash + "cell 2: :x has no matching parameter \u2014 it will reach the server as literal text"}},
      {"unreferenced range, then the option query",
       Document{Document::Role::notebook, {sql(1, "select :d")}}, {range, select}, false,
       {"warning" + dash + "cell 1: :d has no matching parameter \u2014 it will reach the server as literal text",
        "warning" + dash + "parameter :d is defined but never referenced",
        "warning" + dash + "parameter :pick is defined but never referenced",
        "warning" + dash + "parameter :pick sources its options from a query, but has no option query"}},
      {"chart issues precede marker warnings even after the SQL cell",
       Document{Document::Role::notebook, {sql(1, "select :nope"), chart(2, "{}")}}, {}, false,
       {"warning" + dash + "cell 2: chart has no source table bound \u2014 the user must pick one",
        "warning" + dash + "cell 1: :nope has no matching parameter \u2014 it will reach the server as literal text"}},
      {"markers in markdown are not read", Document{Document::Role::notebook, {md(1, "select :x")}}, {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(descriptions(DocumentValidator::validate(c.document, c.parameters, {}, c.strict)), c.expected);
  }
}

TEST(DocumentValidator, KnownTablesAndSeverityWords) {
  const Document document{Document::Role::notebook, {chart(1, R"({"table":"mine","mark":"tick","x":"a","y":"b"})")}};
  EXPECT_TRUE(DocumentValidator::validate(document, {}, {"mine"}, false).isEmpty());
  const auto issues = DocumentValidator::validate(document, {}, {"Mine"}, false);
  ASSERT_EQ(issues.size(), 1);
  EXPECT_EQ(issues[0].cellIndex, 1);
  EXPECT_EQ(issues[0].severity, Severity::warning);
  EXPECT_EQ(DocumentValidator::severityFromRawValue("error"), Severity::error);
  EXPECT_EQ(DocumentValidator::severityFromRawValue("Error"), std::nullopt);
  EXPECT_FALSE(DocumentValidator::isOwnCellResultTable("cell_x_query_1_results", {1}));
  EXPECT_FALSE(DocumentValidator::isOwnCellResultTable("cell_1_query_1_results_x", {1}));
  EXPECT_TRUE(DocumentValidator::isOwnCellResultTable("cell__+1_query_-2_results", {1}));
}

TEST(DocumentChrome, RunControlsDurationsAndLuminance) {
  using namespace DocumentChrome;
  // Durations.
  EXPECT_EQ(WendriftKit::formatDuration(0.9994), "999 ms");
  EXPECT_EQ(WendriftKit::formatDuration(0.9995), "1.0 s");
  EXPECT_EQ(WendriftKit::formatDuration(59.96), "60.0 s");
  EXPECT_EQ(WendriftKit::formatDuration(7200), "7200.0 s");
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'000'000);
  EXPECT_EQ(elapsedText(true, now.addMSecs(200), std::nullopt, false, now), (ElapsedText{"-200 ms", false}));
  EXPECT_EQ(elapsedText(true, now.addMSecs(-1500), std::nullopt, false, now), (ElapsedText{"1.5 s", false}));
  // Stopping wins over a live count; no start shows the final text; "—" and "" show nothing.
  EXPECT_EQ(elapsedText(true, now, "1.0 s", true, now), (ElapsedText{"Stopping\u2026", true}));
  EXPECT_EQ(elapsedText(true, std::nullopt, "850 ms", false, now), (ElapsedText{"850 ms", false}));
  EXPECT_EQ(elapsedText(false, std::nullopt, "\u2014", false, now), std::nullopt);
  EXPECT_EQ(elapsedText(false, std::nullopt, "", false, now), std::nullopt);

  // The button: states, enabling, help and clicks.
  EXPECT_EQ(runStopState(true, true), RunStopState::stopping);
  EXPECT_EQ(runStopState(true, false), RunStopState::running);
  EXPECT_EQ(runStopState(false, false), RunStopState::idle);
  EXPECT_FALSE(runStopEnabled(true, false, true));
  EXPECT_TRUE(runStopEnabled(true, true, false));  // a disabled run still stops
  EXPECT_FALSE(runStopEnabled(false, true, false));
  EXPECT_EQ(runStopHelp(true, true, "Run all"), "Stopping\u2026");
  EXPECT_EQ(runStopHelp(true, false, "Run all"), "Stop");
  EXPECT_EQ(runStopHelp(false, false, "Run all"), "Run all");
  EXPECT_EQ(runStopClick(true, true), RunStopClick::none);
  EXPECT_EQ(runStopClick(true, false), RunStopClick::stop);

  // Readable text: the lightest grey whose luminance is at most 0.42 gets white, the next one
  // up near-black.
  int edge = 0;
  for (int v = 0; v <= 65535; ++v) {
    if (relativeLuminance(QColor::fromRgba64(quint16(v), quint16(v), quint16(v))) <= 0.42) edge = v;
  }
  EXPECT_EQ(readableTextColor(QColor::fromRgba64(quint16(edge), quint16(edge), quint16(edge))), QColor(Qt::white));
  EXPECT_EQ(readableTextColor(QColor::fromRgba64(quint16(edge + 1), quint16(edge + 1), quint16(edge + 1))),
            QColor(24, 25, 27));

  // The pulse: once a second from the edge (0.55) to 1.45 times and nothing.
  EXPECT_DOUBLE_EQ(pulseRing(10.0).scale, 1.0);
  EXPECT_DOUBLE_EQ(pulseRing(10.0).opacity, 0.55);
  EXPECT_NEAR(pulseRing(10.5).scale, 1 + 0.45 * 0.875, 1e-9);
  EXPECT_NEAR(pulseRing(10.999999).opacity, 0, 1e-6);
}

TEST(DocumentChrome, ToolbarScaffoldAndTitleRules) {
  using namespace DocumentChrome;
  struct Width {
    double width;
    bool title;
    bool compact;
  };
  for (const auto& w : {Width{619.9, false, true}, Width{620, true, true}, Width{719.9, true, true},
                        Width{720, true, false}}) {
    SCOPED_TRACE(w.width);
    EXPECT_EQ(toolbarShowsTitle(w.width), w.title);
    EXPECT_EQ(toolbarCompactPill(w.width), w.compact);
  }
  EXPECT_EQ(runPickedLabel(0), "Run 0");
  EXPECT_EQ(failedPillText(true, 2), "2 failed");
  EXPECT_EQ(failedPillText(false, 2), "Failed");
  EXPECT_FALSE(containsNonWhitespace(""));
  EXPECT_FALSE(containsNonWhitespace(" \n\t\r\u2028 "));
  EXPECT_TRUE(containsNonWhitespace("  \n x"));

  // Drags: closed by 30 up stays closed (75), 40 up opens at 85; open at 300, 216 down closes,
  // 215 down leaves 85; caps at 344 in 400 points and 120 in 150.
  EXPECT_EQ(bottomDragStart(false, 300), 45);
  EXPECT_EQ(bottomDragChanged(45, -30, 800), (BottomDragStep{false, std::nullopt}));
  EXPECT_EQ(bottomDragChanged(45, -40, 800), (BottomDragStep{true, 85}));
  EXPECT_EQ(bottomDragChanged(300, 216, 800), (BottomDragStep{false, std::nullopt}));
  EXPECT_EQ(bottomDragChanged(300, 215, 800), (BottomDragStep{true, 85}));
  EXPECT_EQ(bottomDragChanged(300, -500, 400), (BottomDragStep{true, 344}));
  EXPECT_EQ(bottomDragChanged(100, -500, 150), (BottomDragStep{true, 120}));
  EXPECT_EQ(heightOnOpen(40), 260);
  EXPECT_EQ(heightOnOpen(45), 260);
  EXPECT_EQ(heightOnOpen(46), std::nullopt);
  EXPECT_EQ(heightOnOpen(std::nullopt), std::nullopt);

  // Titles: blanks refused, trimmed, 32 characters (an emoji counts as one).
  EXPECT_EQ(committedTitle("  \n "), std::nullopt);
  EXPECT_EQ(committedTitle("  Sales  "), "Sales");
  const QString forty = QString(40, u'a');
  EXPECT_EQ(committedTitle(forty), QString(32, u'a'));
  EXPECT_EQ(clippedTitleDraft(forty), QString(32, u'a'));
  const QString emoji = QString(31, u'b') + QStringLiteral("\U0001F600") + "cc";
  EXPECT_EQ(clippedTitleDraft(emoji), QString(31, u'b') + QStringLiteral("\U0001F600"));
}

TEST(ByteText, UnitsAtTheGibibyteEdge) {
  EXPECT_EQ(WendriftKit::byteText(-5), "0 KB");
  EXPECT_EQ(WendriftKit::byteText(0), "0 KB");
  EXPECT_EQ(WendriftKit::byteText(512 * 1024), "512 KB");
  EXPECT_EQ(WendriftKit::byteText(1536 * 1024), "1.5 MB");
  EXPECT_TRUE(WendriftKit::byteText(1'073'741'823).endsWith(" MB"));
  EXPECT_EQ(WendriftKit::byteText(1'073'741'824), "1 GB");
  EXPECT_EQ(WendriftKit::byteText(1'342'177'280), "1.25 GB");
}

}  // namespace
}  // namespace Wendrift
