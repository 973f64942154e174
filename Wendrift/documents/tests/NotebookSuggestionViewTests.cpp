// The notebook's suggestion review, offscreen: its cards in notebook order, and the review shown
// in the notebook's place, kept and discarded card by card (screenshots in WENDRIFT_SCREENSHOTS).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <WendriftKit/Executor.h>
#include <WendriftTest/Screenshots.h>

#include "assistant/NotebookSuggestions.h"
#include "documents/versions/views/KeepDiscardBar.h"
#include "assistant/views/NotebookSuggestionDiffView.h"
#include "documents/DocumentStore.h"
#include "documents/notebook/NotebookView.h"
#include "mcp/ConnectionPermissions.h"
#include "model/AppModel.h"
#include "settings/SettingsService.h"
#include "store/tests/ModelOverStore.h"
#include "ui/KitTiming.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using State = DiffCellCard::State;

CellChange reviewAdd(const QString& id, const QString& source, std::optional<QString> after) {
  return {id, CellChange::Add{NotebookCellKind::sql, source, std::move(after)}};
}

TEST(NotebookSuggestionSlots, CardsFollowTheNotebookWithNewCellsSlottedIn) {
  const QList<SnapshotCell> base{{"a", NotebookCellKind::sql, "select 1\nfrom t"},
                                 {"b", NotebookCellKind::markdown, "# b"},
                                 {"c", NotebookCellKind::chart, "{}"}};
  const QList<CellChange> changes{
      reviewAdd("op0", "at end", std::nullopt),
      {"op1", CellChange::Update{"a", NotebookCellKind::sql, "select 1\nfrom t", "select 2\nfrom t"}},
      reviewAdd("op2", "after c", QString("c")),
      {"op3", CellChange::Delete{"b", NotebookCellKind::markdown, "# b"}},
      {"op4", CellChange::Update{"b", NotebookCellKind::markdown, "# b", "# B"}},  // b already has op3
      reviewAdd("op5", "after a new cell", QString("op0")),
      reviewAdd("op6", "after a", QString("a")),
  };
  const QList<NotebookSuggestionSlot> slots = notebookSuggestionSlots(changes, base);
  QStringList order;
  QList<State> states;
  for (const NotebookSuggestionSlot& slot : slots) {
    order << slot.id;
    states << slot.state;
  }
  EXPECT_EQ(order, (QStringList{"a", "op6", "b", "c", "op2", "op0", "op5"}));
  EXPECT_EQ(states, (QList<State>{State::modified, State::added, State::deleted, State::unchanged, State::added,
                                  State::added, State::added}));
  EXPECT_EQ(slots[0].cell.ordinal, 1);
  EXPECT_EQ(slots[0].cell.source, "select 1\nfrom t");  // the snapshot's, the diff in the rows
  ASSERT_TRUE(slots[0].rows);
  EXPECT_EQ(*slots[0].rows, lineDiffRows("select 1\nfrom t", "select 2\nfrom t").rows());
  EXPECT_EQ(slots[2].change->id, "op3");
  EXPECT_EQ(slots[3].cell.kind, "chart");
  EXPECT_FALSE(slots[3].change);
  EXPECT_EQ(slots[1].cell.ordinal, 0);

  PendingNotebookSuggestion pending;
  EXPECT_EQ(notebookSuggestionSummary(pending), "0 cell changes");
  pending.suggestion.changes = {changes[0]};
  EXPECT_EQ(notebookSuggestionSummary(pending), "1 cell change");
  pending.suggestion.changes = {};
  pending.parameterSpecs = QList<nlohmann::json>{{{"name", "p"}}};
  EXPECT_EQ(notebookSuggestionSummary(pending), "parameter changes");
}

class NotebookSuggestionReview : public StoreTest::ModelOverStore {
 protected:
  void SetUp() override {
    KitTiming::setClock(&clock);
    makeModel(nullptr);
    store().clockOverride = &clock;
    openNotebookTab("n", "n",
                    {NotebookCell{"a", NotebookCellKind::sql, "select id, name\nfrom users\nwhere id > 1", 1,
                                  CellDisplayMode::visible},
                     NotebookCell{"b", NotebookCellKind::markdown, "# Notes", 2, CellDisplayMode::visible},
                     NotebookCell{"c", NotebookCellKind::sql, "select count(*) from orders", 3, CellDisplayMode::visible}});
  }
  void TearDown() override {
    KitTiming::setClock(nullptr);
    ModelOverStore::TearDown();
  }
  DocumentStore& store() { return model->documentStore(); }
  NotebookSuggestionsService& suggestions() { return model->service<NotebookSuggestionsService>(); }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      clock.advance(200ms);
      main.runUntil([] { return false; }, std::chrono::milliseconds(20));
      QApplication::processEvents();
    }
  }
  WendriftKit::Task<QString> stage() {
    const QList<nlohmann::json> operations{
        {{"op", "update"}, {"cell", "a"}, {"source", "select id, name, email\nfrom users\nwhere id > 10"}},
        {{"op", "delete"}, {"cell", "b"}},
        {{"op", "add"}, {"after", "a"}, {"source", "select 42"}},
    };
    auto task = suggestions().suggestNotebookChanges(operations, std::nullopt, "n", "chat", "call_0");
    main.runUntilIdle();
    return task;
  }
  static KeepDiscardBar* barOf(DiffCellCard* card) { return card->findChild<KeepDiscardBar*>(); }
};

TEST_F(NotebookSuggestionReview, TheNotebookShowsTheReviewAndEachCardDecidesItsChange) {
  auto waiting = stage();
  ASSERT_FALSE(waiting.isDone());
  NotebookView view(*model, "n");
  view.resize(1100, 900);
  view.show();
  settle();
  // Staged, not yet opened: the notebook still shows its cells.
  EXPECT_FALSE(view.suggestionView());
  model->suggestionReviewTabs.modify([](QSet<QString>& tabs) { tabs.insert("n"); });
  settle();
  NotebookSuggestionDiffView* review = view.suggestionView();
  ASSERT_TRUE(review);
  EXPECT_TRUE(review->isVisible());
  EXPECT_EQ(review->detailText(), "3 cell changes");
  QList<DiffCellCard*> cards = review->cards();
  ASSERT_EQ(cards.size(), 4);
  EXPECT_EQ(cards[0]->look().badge, "MODIFIED");
  EXPECT_EQ(cards[1]->look().badge, "ADDED");
  EXPECT_EQ(cards[2]->look().badge, "DELETED");
  EXPECT_FALSE(barOf(cards[3]));  // an unchanged cell has nothing to decide
  // The proposed cell has no number yet; the others keep theirs.
  EXPECT_EQ(cards[0]->look().title, "CELL [1]");
  EXPECT_EQ(cards[1]->look().title, "CELL");
  EXPECT_EQ(cards[2]->look().title, "TEXT [2]");

  // Keep the update: its pill turns active, the header's pair never does.
  barOf(cards[0])->keepButton()->click();
  settle();
  cards = review->cards();
  EXPECT_TRUE(barOf(cards[0])->keepButton()->isActive());
  EXPECT_FALSE(barOf(cards[0])->discardButton()->isActive());
  EXPECT_FALSE(review->headerKeepDiscard()->keepButton()->isActive());
  barOf(cards[2])->discardButton()->click();
  settle();
  WendriftTest::saveScreenshot(view, "notebook-suggestion-unified");
  model->settingsService().diffStyleSplit.set(true);
  settle();
  ASSERT_EQ(view.suggestionView()->cards().size(), 4);
  // The cards it replaced show nowhere, not even before they are deleted.
  int shown = 0;
  for (DiffCellCard* card : view.findChildren<DiffCellCard*>()) shown += card->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 4);
  WendriftTest::saveScreenshot(view, "notebook-suggestion-split");

  barOf(view.suggestionView()->cards()[1])->keepButton()->click();
  settle();
  ASSERT_TRUE(waiting.isDone());
  EXPECT_TRUE(waiting.result().startsWith("The user accepted 2 of 3 suggested cell changes and rejected 1."));
  EXPECT_FALSE(view.suggestionView());
  QStringList sources;
  for (const NotebookCell& cell : store().cells("n")) sources << cell.source;
  EXPECT_EQ(sources, (QStringList{"select id, name, email\nfrom users\nwhere id > 10", "select 42", "# Notes",
                                  "select count(*) from orders"}));
}

TEST_F(NotebookSuggestionReview, AlwaysAllowSetsTheConnectionOfTheMomentAndAcceptsAll) {
  auto waiting = stage();
  const std::optional<PendingNotebookSuggestion> pending = suggestions().pendingNotebookSuggestion("n");
  ASSERT_TRUE(pending);
  NotebookSuggestionDiffView review(*model, *pending);
  review.resize(900, 700);
  review.show();
  settle();
  const QString connection = model->assistantToolsService().permissionsConnectionID("n");
  review.alwaysAllowButton()->click();
  settle();
  EXPECT_EQ(storedPermissions(model->permissionsByConnection, connection).level(QStringLiteral("writeEditor")),
            ToolPermission::automatic);
  ASSERT_TRUE(waiting.isDone());
  EXPECT_EQ(waiting.result(), "The user accepted all 3 suggested cell changes. They were applied to the notebook and saved.");
  EXPECT_EQ(store().cells("n").size(), 3);
}

}  // namespace
}  // namespace Wendrift
