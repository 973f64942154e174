// The notebook suggestion flow over a real document store: the records and their texts, the
// validation of proposed operations, writing at once or staging, and every way a staged batch ends.
#include <gtest/gtest.h>

#include <WendriftAI/ChatEngine.h>
#include <WendriftKit/Executor.h>

#include "assistant/NotebookSuggestions.h"
#include "records/ChartSpec.h"
#include "documents/DocumentStore.h"
#include "model/AppModel+EditSuggestions.h"
#include "model/AppModel.h"
#include "documents/viewstate/TabViewStateService.h"
#include "parameters/ParametersService.h"
#include "store/tests/ModelOverStore.h"

namespace Wendrift {
namespace {

using Op = nlohmann::json;

NotebookCell notebookCell(const QString& id, std::int64_t ordinal, const QString& source,
                          NotebookCellKind kind = NotebookCellKind::sql) {
  return NotebookCell{id, kind, source, ordinal, CellDisplayMode::visible};
}

CellChange change(const QString& id, HunkDecision decision) {
  return {id, CellChange::Add{NotebookCellKind::sql, "x", std::nullopt}, decision};
}

TEST(NotebookSuggestionRecords, OutcomesAndDirectivesCountTheDecisions) {
  using D = HunkDecision;
  const QString note = " Accept this decision — do not re-attempt the rejected changes on your own. Briefly acknowledge "
                       "it and ask the user what, if anything, they'd like to change.";
  struct Case {
    QList<D> decisions;
    QString outcome;
    std::optional<QString> directive;
  };
  const Case cases[] = {
      {{D::accept}, "The user accepted all 1 suggested cell change. They were applied to the notebook and saved.", {}},
      {{}, "The user accepted all 0 suggested cell changes. They were applied to the notebook and saved.", {}},
      {{D::accept, D::reject, D::accept},
       "The user accepted 2 of 3 suggested cell changes and rejected 1. The accepted changes were applied to the "
       "notebook and saved." + note,
       "I applied the changes you accepted and left the rest. What else would you like to change?"},
      {{D::reject, D::reject}, "The user rejected all 2 suggested cell changes. The notebook was left unchanged." + note,
       "You rejected the suggested changes, so the notebook is unchanged. What would you like me to change instead?"},
  };
  for (const Case& c : cases) {
    NotebookSuggestion suggestion;
    for (qsizetype i = 0; i < c.decisions.size(); ++i) suggestion.changes.append(change("op" + QString::number(i), c.decisions[i]));
    EXPECT_EQ(suggestion.outcomeMessage(), c.outcome);
    EXPECT_EQ(suggestion.followUpDirective(), c.directive);
  }
  NotebookSuggestion two{{change("op0", D::pending), change("op0", D::pending)}, {}};
  const NotebookSuggestion before = two;
  two.setDecision(D::accept, "op9");
  EXPECT_EQ(two, before);
  two.setDecision(D::reject, "op0");  // the first of the id only
  EXPECT_EQ(two.changes[0].decision, D::reject);
  EXPECT_EQ(two.changes[1].decision, D::pending);
  NotebookSuggestion empty;
  empty.setAllDecisions(D::accept);
  EXPECT_EQ(empty, NotebookSuggestion{});
}

// A notebook tab "n" with cells a (SQL), b (Markdown) and c (SQL, run: statement 1 saved a table).
class NotebookSuggestions : public StoreTest::ModelOverStore {
 protected:
  void SetUp() override {
    makeModel(nullptr);
    openNotebookTab("n", "Revenue",
                    {notebookCell("a", 1, "select 1"), notebookCell("b", 2, "# notes", NotebookCellKind::markdown),
                     notebookCell("c", 3, "select 3")});
    CellOutput ran;
    StatementResult first;
    first.index = 1;
    first.tableName = QStringLiteral("saved_c_1");
    ran.statements = {first};
    store().runs().cellOutputs.set("c", ran);

    NotebookSuggestionsService::Hooks hooks;
    hooks.tab = [this](const QString& id) { return model->tab(id); };
    hooks.writeEditorLevel = [this](const QString&) { return level; };
    hooks.applyParameterSpecs = [this](const QList<nlohmann::json>& specs, const QString&) -> ParamToolResult<QString> {
      appliedSpecs += int(specs.size());
      return QStringLiteral("1 parameter");
    };
    hooks.specsChangeParameters = [](const QList<nlohmann::json>& specs, const QString&) { return !specs.isEmpty(); };
    hooks.specsChangeOptionQueries = [](const QList<nlohmann::json>& specs, const QString&) {
      return std::any_of(specs.cbegin(), specs.cend(), [](const nlohmann::json& spec) { return spec.contains("optionsQuery"); });
    };
    hooks.setTurnEndDirective = [this](const QString& text, const QString& chat) { directives.append(chat + ": " + text); };
    hooks.notify = [this](const QString& ref, const QString&) { notices.insert(ref); };
    hooks.dismissNotice = [this](const QString& ref) { notices.remove(ref); };
    hooks.chatAwaitingUser = [](const QString&) { return false; };
    hooks.openReview = [this](const QString& tabID) { reviewTabs.modify([&](QSet<QString>& tabs) { tabs.insert(tabID); }); };
    service = std::make_unique<NotebookSuggestionsService>(std::move(hooks), store(), reviewTabs);
  }
  void TearDown() override {
    service.reset();
    main.runUntilIdle();
    ModelOverStore::TearDown();
  }
  DocumentStore& store() { return model->documentStore(); }
  QStringList sources() {
    QStringList out;
    for (const NotebookCell& cell : store().cells("n")) out << cell.source;
    return out;
  }
  NotebookChangeValidation validate(const QList<Op>& operations) { return validateNotebookChanges(operations, store(), "n"); }
  WendriftKit::Task<QString> suggest(const QList<Op>& operations, const QString& chat = "chat-a",
                                     std::optional<QList<nlohmann::json>> specs = {}, const QString& call = "call_0") {
    auto task = service->suggestNotebookChanges(operations, std::move(specs), "n", chat, call);
    main.runUntilIdle();
    return task;
  }
  QString settled(WendriftKit::Task<QString>& task) {
    main.runUntilIdle();
    EXPECT_TRUE(task.isDone());
    return task.isDone() ? task.result() : QString();
  }

  WendriftKit::Observable<QSet<QString>> reviewTabs;
  ToolPermission level = ToolPermission::ask;
  int appliedSpecs = 0;
  QStringList directives;
  QSet<QString> notices;
  std::unique_ptr<NotebookSuggestionsService> service;
};

TEST_F(NotebookSuggestions, OperationsBecomeChangesOrSayWhyNot) {
  EXPECT_TRUE(validate({}).changes.isEmpty());
  EXPECT_TRUE(validate({}).skipped.isEmpty());

  const NotebookChangeValidation checked = validate({
      Op{{"op", "Update"}, {"cell", "a"}, {"source", "x"}},            // op0: case counts
      Op{{"cell", "a"}},                                                // op1: no op
      Op{{"op", "update"}, {"cell", "2"}, {"source", "# notes"}},        // op2: unchanged, dropped silently
      Op{{"op", "update"}, {"cell", 1}, {"source", "select 10"}},        // op3
      Op{{"op", "delete"}, {"cell", "a"}},                              // op4: a already changed
      Op{{"op", "update"}, {"cell", 2.9}, {"source", "## more"}},        // op5: 2.9 reads as 2
      Op{{"op", "update"}, {"cell", "0"}, {"source", "x"}},             // op6
      Op{{"op", "delete"}, {"cell", 1e30}},                             // op7: out of range, no crash
      Op{{"op", "update"}, {"cell", "c"}},                              // op8: no source
      Op{{"op", "delete"}},                                             // op9
      Op{{"op", "add"}, {"kind", "markdown"}, {"after", "zz"}},          // op10: SQL, at the end, empty
      Op{{"op", "add"}, {"kind", "text"}, {"source", "# t"}, {"after", "+1"}},  // op11
  });
  ASSERT_EQ(checked.changes.size(), 4);
  EXPECT_EQ(checked.changes[0], (CellChange{"op3", CellChange::Update{"a", NotebookCellKind::sql, "select 1", "select 10"}}));
  EXPECT_EQ(checked.changes[1],
            (CellChange{"op5", CellChange::Update{"b", NotebookCellKind::markdown, "# notes", "## more"}}));
  EXPECT_EQ(checked.changes[2], (CellChange{"op10", CellChange::Add{NotebookCellKind::sql, "", std::nullopt}}));
  EXPECT_EQ(checked.changes[3], (CellChange{"op11", CellChange::Add{NotebookCellKind::markdown, "# t", QString("a")}}));
  EXPECT_EQ(checked.skipped,
            (QStringList{"unknown op 'Update'", "unknown op ''",
                         "delete a: the cell already has a change in this batch — one change per cell",
                         "update: cell 0 not found", "delete: cell ? not found", "update c: a 'source' string is required",
                         "delete: cell ? not found"}));

  // An unchanged update does not block a later delete of the same cell.
  const NotebookChangeValidation unblocked =
      validate({Op{{"op", "update"}, {"cell", "c"}, {"source", "select 3"}}, Op{{"op", "delete"}, {"cell", "3"}}});
  ASSERT_EQ(unblocked.changes.size(), 1);
  EXPECT_EQ(unblocked.changes[0], (CellChange{"op1", CellChange::Delete{"c", NotebookCellKind::sql, "select 3"}}));
}

TEST_F(NotebookSuggestions, ChartsBindToTheirCellsResultOrKeepTheReferenceOpen) {
  const auto chartOf = [&](const Op& chart, bool flat = false) {
    Op op{{"op", "add"}, {"kind", "chart"}};
    if (flat) {
      op.update(chart);
    } else {
      op["chart"] = chart;
    }
    return validate({op});
  };
  const auto source = [](const NotebookChangeValidation& v) {
    return v.changes.isEmpty() ? QString("skipped: ") + v.skipped.value(0)
                               : std::get<CellChange::Add>(v.changes[0].kind).source;
  };
  struct Case {
    const char* name;
    Op chart;
    bool flat;
    QString expected;
  };
  ChartSpec saved;
  saved.table = "saved_c_1";
  saved.x = "k";
  saved.y = "v";
  ChartSpec future = saved;
  future.table = "cell_1_query_2_results";
  future.mark = ChartSpec::Mark::line;
  ChartSpec pie;
  pie.table = "t";
  pie.mark = ChartSpec::Mark::arc;
  pie.y = "v";
  pie.color = "k";
  const Case cases[] = {
      {"bound to a run cell", {{"cell", "c"}, {"x", "k"}, {"y", "v"}}, false, saved.encodedJSON()},
      {"flat, the table replaced", {{"cell", 3}, {"x", "k"}, {"y", "v"}, {"table", "ai_result_1"}}, true, saved.encodedJSON()},
      {"not run yet: its future table", {{"cell", "1"}, {"statement", 2}, {"mark", "line"}, {"x", "k"}, {"y", "v"}}, false,
       future.encodedJSON()},
      {"pie with a table", {{"table", "t"}, {"mark", "arc"}, {"y", "v"}, {"color", "k"}}, false, pie.encodedJSON()},
      {"no source", {{"x", "k"}, {"y", "v"}}, false,
       "skipped: add chart: no source — bind it to a SQL cell with \"cell\": <id, index, or final position>"},
      {"assistant table", {{"table", "ai_result_7"}, {"x", "k"}, {"y", "v"}}, false,
       "skipped: add chart: ai_result_7 is an internal assistant table (separate engine, pruned) — add the query as a "
       "sql cell in this notebook and bind the chart to it with \"cell\""},
      {"pie reads as bar", {{"table", "t"}, {"mark", "pie"}, {"y", "v"}}, false, "skipped: add chart: bar needs x & y"},
      {"arc without color", {{"table", "t"}, {"mark", "arc"}, {"x", "k"}, {"y", "v"}}, false,
       "skipped: add chart: pie needs y & color"},
      {"point without y", {{"table", "t"}, {"mark", "point"}, {"x", "k"}, {"y", 3}}, false,
       "skipped: add chart: point needs x & y"},
  };
  for (const Case& c : cases) EXPECT_EQ(source(chartOf(c.chart, c.flat)), c.expected) << c.name;

  // A Markdown cell or a position not there yet leaves the binding open for after the batch.
  const QString open = source(chartOf({{"cell", "4"}, {"statement", 2}, {"x", "k"}, {"y", "v"}}));
  const nlohmann::json parsed = nlohmann::json::parse(open.toStdString());
  EXPECT_EQ(parsed["cell"], "4");
  EXPECT_EQ(parsed["statement"], 2);
  EXPECT_EQ(parsed["table"], "");
  EXPECT_FALSE(nlohmann::json::parse(source(chartOf({{"cell", "b"}, {"x", "k"}, {"y", "v"}})).toStdString()).contains("statement"));
}

TEST_F(NotebookSuggestions, AtAutoTheBatchIsWrittenAtOnceAndSkipsAreReported) {
  level = ToolPermission::automatic;
  auto written = suggest({Op{{"op", "update"}, {"cell", "a"}, {"source", "select 10"}},
                          Op{{"op", "delete"}, {"cell", "nope"}}, Op{{"op", "add"}, {"source", "select 4"}}});
  EXPECT_EQ(settled(written),
            "The user accepted all 2 suggested cell changes. They were applied to the notebook and saved. Skipped (not "
            "staged): delete: cell nope not found.");
  EXPECT_EQ(sources(), (QStringList{"select 10", "# notes", "select 3", "select 4"}));
  EXPECT_TRUE(service->pendingNotebookSuggestionsByChat->isEmpty());

  auto nothing = suggest({Op{{"op", "update"}, {"cell", "a"}, {"source", "select 10"}}});
  EXPECT_EQ(settled(nothing), "No changes to suggest — the proposed cells match the notebook.");
  auto bad = suggest({Op{{"op", "drop"}}, Op{{"op", "delete"}}});
  EXPECT_EQ(settled(bad), "No applicable changes (unknown op 'drop'; delete: cell ? not found).");
  auto params = suggest({}, "chat-a", QList<nlohmann::json>{{{"name", "p"}}});
  EXPECT_EQ(settled(params), "No cell changes; applied 1 parameter.");

  // Nothing unwritten is ever reported as applied: a loading notebook takes no write.
  store().contentPendingTabs.modify([](QSet<QString>& tabs) { tabs.insert("n"); });
  auto loading = suggest({Op{{"op", "add"}, {"source", "select 5"}}});
  EXPECT_EQ(settled(loading),
            "The user accepted 1 of 1 suggested cell change, but 1 could not be applied: op0: the notebook was still "
            "loading or is closed. Nothing was written to the notebook.");
  store().contentPendingTabs.modify([](QSet<QString>& tabs) { tabs.remove("n"); });
  EXPECT_EQ(store().cells("n").size(), 4);

  // An option query runs on the user's connection: such a set waits for review even at auto.
  auto optionQuery = suggest({Op{{"op", "add"}}}, "chat-a", QList<nlohmann::json>{{{"name", "p"}, {"optionsQuery", "select 1"}}});
  EXPECT_FALSE(optionQuery.isDone());
  EXPECT_EQ(store().cells("n").size(), 4);
  service->decideAllNotebookChanges("chat-a", "call_0", HunkDecision::accept);
  EXPECT_EQ(settled(optionQuery), "The user accepted all 1 suggested cell change. They were applied to the notebook and "
                                  "saved. Applied 1 parameter.");
  // The accepted batch's new cell is the one the notebook shows and hands the keyboard.
  EXPECT_EQ(store().runs().addedCellByTab->value("n"), store().cells("n").last().id);
}

TEST_F(NotebookSuggestions, AReviewEndsOnceWithWhatTheUserKept) {
  auto reviewed = suggest({Op{{"op", "update"}, {"cell", "a"}, {"source", "select 10"}},
                           Op{{"op", "delete"}, {"cell", "c"}}, Op{{"op", "delete"}, {"cell", "9"}}},
                          "chat-a", QList<nlohmann::json>{{{"name", "p"}}});
  ASSERT_FALSE(reviewed.isDone());
  const std::optional<PendingNotebookSuggestion> pending = service->pendingNotebookSuggestion("n");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->editorName, "Revenue");
  EXPECT_EQ(pending->suggestion.baseCells.size(), 3);
  EXPECT_EQ(notices, QSet<QString>{"chat-a/call_0"});
  EXPECT_TRUE(service->isAwaitingUser("chat-a"));
  // Another chat's call of the same id decides nothing here.
  service->decideAllNotebookChanges("chat-b", "call_0", HunkDecision::accept);
  service->decideNotebookChange("chat-b", "call_0", "op0", HunkDecision::accept);
  EXPECT_FALSE(reviewed.isDone());
  service->decideNotebookChange("chat-a", "call_0", "op0", HunkDecision::accept);
  EXPECT_FALSE(reviewed.isDone());
  EXPECT_EQ(sources(), (QStringList{"select 1", "# notes", "select 3"}));
  service->decideNotebookChange("chat-a", "call_0", "op1", HunkDecision::reject);
  EXPECT_EQ(settled(reviewed),
            "The user accepted 1 of 2 suggested cell changes and rejected 1. The accepted changes were applied to the "
            "notebook and saved. Accept this decision — do not re-attempt the rejected changes on your own. Briefly "
            "acknowledge it and ask the user what, if anything, they'd like to change. Applied 1 parameter. Skipped "
            "(not staged): delete: cell 9 not found.");
  EXPECT_EQ(sources(), (QStringList{"select 10", "# notes", "select 3"}));
  EXPECT_EQ(directives, QStringList{"chat-a: I applied the changes you accepted and left the rest. What else would "
                                    "you like to change?"});
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_FALSE(service->isAwaitingUser("chat-a"));

  // Discarding all writes nothing and applies no parameters.
  auto discarded = suggest({Op{{"op", "add"}, {"source", "x"}}}, "chat-a", QList<nlohmann::json>{{{"name", "p"}}});
  service->decideAllNotebookChanges("chat-a", "call_0", HunkDecision::reject);
  EXPECT_TRUE(settled(discarded).startsWith("The user rejected all 1 suggested cell change. The notebook was left unchanged."));
  EXPECT_EQ(appliedSpecs, 1);
  EXPECT_EQ(store().cells("n").size(), 3);

  // A parameters-only review.
  auto onlyParams = suggest({}, "chat-a", QList<nlohmann::json>{{{"name", "p"}}});
  ASSERT_TRUE(service->pendingNotebookSuggestion("n")->isParametersOnly());
  service->decideAllNotebookChanges("chat-a", "call_0", HunkDecision::reject);
  EXPECT_EQ(settled(onlyParams), "The user discarded the parameter changes — the notebook and parameters were left "
                                 "unchanged. Accept this decision and ask what they'd like to change.");
  auto keptParams = suggest({}, "chat-a", QList<nlohmann::json>{{{"name", "p"}}});
  service->decideAllNotebookChanges("chat-a", "call_0", HunkDecision::accept);
  EXPECT_EQ(settled(keptParams), "The user accepted the parameter changes. Applied 1 parameter.");
}

TEST_F(NotebookSuggestions, AcceptedAddsKeepTheReviewsOrderAndChartsBindAfterTheBatch) {
  auto added = suggest({Op{{"op", "add"}, {"source", "select 'A'"}, {"after", "a"}},
                        Op{{"op", "add"}, {"source", "select 'B'"}, {"after", "a"}},
                        Op{{"op", "add"}, {"kind", "text"}, {"source", "end"}},
                        // Now the Markdown cell, position 2 is op0's SQL cell once the batch applies.
                        Op{{"op", "add"}, {"kind", "chart"}, {"chart", {{"cell", "2"}, {"statement", 2}, {"x", "k"}, {"y", "v"}}}},
                        Op{{"op", "update"}, {"cell", "b"}, {"source", "# new"}}});
  ASSERT_FALSE(added.isDone());
  service->decideAllNotebookChanges("chat-a", "call_0", HunkDecision::accept);
  EXPECT_EQ(settled(added), "The user accepted all 5 suggested cell changes. They were applied to the notebook and saved.");
  const QList<NotebookCell> cells = store().cells("n");
  ASSERT_EQ(cells.size(), 7);
  QStringList shown;
  for (const NotebookCell& cell : cells) shown << (cell.kind == NotebookCellKind::chart ? "chart" : cell.source);
  EXPECT_EQ(shown, (QStringList{"select 1", "select 'A'", "select 'B'", "# new", "select 3", "end", "chart"}));
  const ChartSpec chart = ChartSpec::decode(cells[6].source);
  EXPECT_EQ(chart.table, QStringLiteral("cell_%1_query_2_results").arg(cells[1].ordinal));
  EXPECT_FALSE(cells[6].source.contains("\"cell\""));
  EXPECT_FALSE(cells[6].source.contains("statement"));
}

TEST_F(NotebookSuggestions, TheUsersOwnEditsReconcileTheBatch) {
  auto matched = suggest({Op{{"op", "update"}, {"cell", "a"}, {"source", "select 10"}}});
  store().updateCellSource("a", "select 10", "n", false);
  service->reconcilePendingNotebookSuggestion("n");
  EXPECT_EQ(settled(matched), "The user edited the notebook to exactly match the proposal while it was pending — nothing "
                              "left to review; the cells already have the proposed content.");
  EXPECT_TRUE(notices.isEmpty());

  // A third text: the change stays, against the new text, undecided again.
  auto edited = suggest({Op{{"op", "update"}, {"cell", "a"}, {"source", "select 11"}},
                         Op{{"op", "update"}, {"cell", "c"}, {"source", "select 33"}}});
  service->decideNotebookChange("chat-a", "call_0", "op0", HunkDecision::accept);
  store().updateCellSource("a", "select 12", "n", false);
  service->reconcilePendingNotebookSuggestion("n");
  const CellChange first = service->pendingNotebookSuggestion("n")->suggestion.changes[0];
  EXPECT_EQ(first.decision, HunkDecision::pending);
  EXPECT_EQ(std::get<CellChange::Update>(first.kind).base, "select 12");
  EXPECT_EQ(service->pendingNotebookSuggestion("n")->suggestion.baseCells[0].source, "select 12");

  // The only undecided cell made to match while the other is accepted: the review finishes and writes.
  service->decideNotebookChange("chat-a", "call_0", "op0", HunkDecision::accept);
  store().updateCellSource("c", "select 33", "n", false);
  service->reconcilePendingNotebookSuggestion("n");
  EXPECT_EQ(settled(edited), "The user accepted all 1 suggested cell change. They were applied to the notebook and saved.");
  EXPECT_EQ(sources(), (QStringList{"select 11", "# notes", "select 33"}));

  // An accepted update whose cell went meanwhile is said not to be written.
  auto gone = suggest({Op{{"op", "update"}, {"cell", "b"}, {"source", "# x"}}, Op{{"op", "add"}, {"source", "y"}}});
  store().deleteCell("b", "n");
  service->reconcilePendingNotebookSuggestion("n");
  service->decideAllNotebookChanges("chat-a", "call_0", HunkDecision::accept);
  EXPECT_EQ(settled(gone), "The user accepted 2 of 2 suggested cell changes, but 1 could not be applied: op0: the cell to "
                           "update no longer exists. The other accepted changes were applied to the notebook and saved.");
}

TEST_F(NotebookSuggestions, NoWaitIsLeftSuspended) {
  const QList<Op> one{Op{{"op", "add"}, {"source", "x"}}};
  auto first = suggest(one);
  auto second = suggest(one, "chat-a", {}, "call_1");
  EXPECT_EQ(settled(first), NotebookSuggestionsService::dismissalText());
  EXPECT_EQ(notices, QSet<QString>{"chat-a/call_1"});
  // Another chat's batch for the same notebook is told to wait; the live one stays.
  auto other = suggest(one, "chat-b");
  EXPECT_EQ(settled(other), NotebookSuggestionsService::busyTabText());
  EXPECT_FALSE(second.isDone());
  service->dismissPendingNotebookSuggestion("chat-a");
  EXPECT_EQ(settled(second), NotebookSuggestionsService::dismissalText());
  EXPECT_TRUE(notices.isEmpty());

  // A cancelled call hears the dismissal once; the entry goes with it.
  auto cancelled = suggest(one, "chat-b", {}, "call_0");
  cancelled.cancel();
  EXPECT_EQ(settled(cancelled), NotebookSuggestionsService::dismissalText());
  EXPECT_FALSE(service->isAwaitingUser("chat-b"));
  EXPECT_EQ(store().cells("n").size(), 3);

  // A decision and a dismissal in one turn resume once.
  auto raced = suggest(one, "chat-c");
  service->decideAllNotebookChanges("chat-c", "call_0", HunkDecision::accept);
  service->dismissPendingNotebookSuggestion("chat-c");
  EXPECT_TRUE(settled(raced).startsWith("The user accepted all 1"));

  auto orphan = suggest(one, "chat-d");
  service.reset();
  EXPECT_EQ(settled(orphan), NotebookSuggestionsService::dismissalText());
}

TEST_F(NotebookSuggestions, APastCallReopensAsAHistoricalReview) {
  const QString args = R"({"changes":[{"op":"update","cell":"a","source":"select 2"}]})";
  service->reopenNotebookSuggestion("n", "chat-a", "call_9", std::nullopt);
  service->reopenNotebookSuggestion("n", "chat-a", "call_9", "not json");
  service->reopenNotebookSuggestion("n", "chat-a", "call_9", R"({"changes":[{"op":"update","cell":"a","source":"select 1"}]})");
  EXPECT_TRUE(service->pendingNotebookSuggestionsByChat->isEmpty());
  service->reopenNotebookSuggestion("n", "chat-a", "call_9", args);
  const std::optional<PendingNotebookSuggestion> reopened = service->pendingNotebookSuggestion("chat-a", "call_9");
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->isHistorical);
  EXPECT_TRUE(reviewTabs->contains("n"));
  service->decideNotebookChange("chat-a", "call_9", "op0", HunkDecision::reject);
  EXPECT_TRUE(directives.isEmpty());
  EXPECT_FALSE(reviewTabs->contains("n"));
  EXPECT_EQ(sources().first(), "select 1");
}

TEST_F(NotebookSuggestions, TheModelOffersTheServiceAndClosingTheTabDismisses) {
  auto& modelService = model->service<NotebookSuggestionsService>();
  const QList<nlohmann::json> specs{{{"name", "region"}, {"type", "text"}, {"default", {"eu"}}}};
  auto waiting = modelService.requestNotebookSuggestion({change("op0", HunkDecision::pending)}, {}, "n", "chat-m",
                                                        "call_0", specs);
  main.runUntilIdle();
  ASSERT_FALSE(waiting.isDone());
  // While its review is open, the parameter cards show the batch's proposed parameters.
  EXPECT_FALSE(model->parametersService().parameterChanges("n"));
  model->suggestionReviewTabs.modify([](QSet<QString>& tabs) { tabs.insert("n"); });
  const std::optional<ParameterChangeSet> proposed = model->parametersService().parameterChanges("n");
  ASSERT_TRUE(proposed);
  EXPECT_EQ(proposed->changes.size(), 1);
  auto released = model->releaseTabResources("n", false);
  EXPECT_EQ(settled(waiting), NotebookSuggestionsService::dismissalText());
  main.runUntilIdle();
}

// The model's own service: a batch's review comes on screen the one way an editor's does, its
// transcript row finds it, and only a pending batch holds the document still.
TEST_F(NotebookSuggestions, TheModelsBatchOpensItsReviewIsSummedUpAndHoldsTheTab) {
  auto& modelService = model->service<NotebookSuggestionsService>();
  // The set alone, with nothing pending, holds nothing.
  model->suggestionReviewTabs.modify([](QSet<QString>& tabs) { tabs.insert("n"); });
  EXPECT_FALSE(model->isReviewingSuggestion("n"));
  model->suggestionReviewTabs.set({});

  const QString args = QStringLiteral(
      R"({"changes":[{"op":"update","cell":"a","source":"select 2"}],)"
      R"("parameters":[{"name":"region","type":"text","default":["eu"]}]})");
  modelService.reopenNotebookSuggestion("n", "chat-m", "call_4", args);
  main.runUntilIdle();
  ASSERT_TRUE(modelService.pendingNotebookSuggestion("chat-m", "call_4"));
  EXPECT_TRUE(model->suggestionReviewTabs->contains("n"));
  EXPECT_EQ(model->activeTabID(), "n");
  // The batch changes parameters: its review opens the parameters section too.
  EXPECT_TRUE(model->tabViewStateService().bottomOpenByTab.value("n"));
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value("n"), "params");
  EXPECT_TRUE(model->isReviewingSuggestion("n"));
  EXPECT_EQ(stagedSuggestionInfo(*model, "chat-m", "call_4"), (StagedSuggestionInfo{"n", "Revenue", "1 cell change"}));
  // Call ids repeat across chats.
  EXPECT_FALSE(stagedSuggestionInfo(*model, "chat-other", "call_4"));
  EXPECT_FALSE(stagedSuggestionInfo(*model, "chat-m", "call_5"));

  modelService.decideAllNotebookChanges("chat-m", "call_4", HunkDecision::reject);
  main.runUntilIdle();
  EXPECT_FALSE(stagedSuggestionInfo(*model, "chat-m", "call_4"));
  EXPECT_FALSE(model->isReviewingSuggestion("n"));
  EXPECT_EQ(sources().first(), "select 1");
}

}  // namespace
}  // namespace Wendrift
