// The review of an editor suggestion: its blocks as data, and the review in place of a query
// tab's editor, kept and discarded hunk by hunk (WENDRIFT_SCREENSHOTS keeps the pictures).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <WendriftAI/ChatEngine.h>
#include <WendriftAI/ChatEngineHost.h>
#include <WendriftTest/Screenshots.h>

#include "assistant/EditSuggestions.h"
#include "assistant/SuggestionDiffRows.h"
#include "documents/versions/views/KeepDiscardBar.h"
#include "assistant/views/QuerySuggestionDiffView.h"
#include "assistant/views/SuggestionHeaderBar.h"
#include "documents/DocumentStore.h"
#include "documents/chrome/DiffHeaderBar.h"
#include "documents/versions/views/DiffTables.h"
#include "documents/versions/views/DiffViews.h"
#include "documents/viewstate/TabViewStateService.h"
#include "editor/SQLEditor.h"
#include "mcp/ConnectionPermissions.h"
#include "model/AppModel+EditSuggestions.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "query/views/QuerySuggestionReviewPlace.h"
#include "query/views/QueryView.h"
#include "settings/SettingsService.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace ModelTest;
using Kind = DiffRow::Kind;

struct RowShape {
  Kind kind;
  std::optional<std::int64_t> oldLine;
  std::optional<std::int64_t> newLine;
  bool marked;
  bool operator==(const RowShape&) const = default;
};

QList<RowShape> shapes(const QList<DiffRow>& rows) {
  QList<RowShape> out;
  for (const DiffRow& row : rows) out.append({row.kind, row.oldLine, row.newLine, !row.wordRanges.isEmpty()});
  return out;
}

TEST(SuggestionDiffRows, BlocksNumberBothSidesOnAndMarkOnlyPairedLines) {
  // Two lines become three: two removed rows, three added, the third unpaired; the context after
  // it goes on from both counters.
  const QList<SuggestionDiffRows::Block> replaced =
      SuggestionDiffRows::blocks(EditDiff::segments("a\nb1\nb2\nc", "a\nB1x\nB2x\nB3\nc"));
  ASSERT_EQ(replaced.size(), 3);
  EXPECT_EQ(replaced[0].hunkID, std::nullopt);
  EXPECT_EQ(shapes(replaced[0].rows), (QList<RowShape>{{Kind::context, 1, 1, false}}));
  EXPECT_EQ(replaced[1].hunkID, "h0");
  EXPECT_EQ(replaced[1].decision, HunkDecision::pending);
  EXPECT_EQ(shapes(replaced[1].rows), (QList<RowShape>{{Kind::removed, 2, std::nullopt, true},
                                                       {Kind::removed, 3, std::nullopt, true},
                                                       {Kind::added, std::nullopt, 2, true},
                                                       {Kind::added, std::nullopt, 3, true},
                                                       {Kind::added, std::nullopt, 4, false}}));
  EXPECT_EQ(replaced[1].rows[2].text.toString(), "B1x");
  EXPECT_EQ(shapes(replaced[2].rows), (QList<RowShape>{{Kind::context, 4, 5, false}}));

  // Only added lines: no removed rows and nothing marked; the decision comes along.
  EditSuggestion added{"a", "a\nd", EditDiff::segments("a", "a\nd")};
  added.setDecision(HunkDecision::reject, "h0");
  const QList<SuggestionDiffRows::Block> onlyAdded = SuggestionDiffRows::blocks(added.segments);
  ASSERT_EQ(onlyAdded.size(), 2);
  EXPECT_EQ(onlyAdded[1].decision, HunkDecision::reject);
  EXPECT_EQ(shapes(onlyAdded[1].rows), (QList<RowShape>{{Kind::added, std::nullopt, 2, false}}));

  // The same text: one block of context, and the detail counts nothing.
  PendingEditSuggestion same;
  same.suggestion = {"x\ny", "x\ny", EditDiff::segments("x\ny", "x\ny")};
  EXPECT_EQ(SuggestionDiffRows::blocks(same.suggestion.segments).size(), 1);
  EXPECT_EQ(querySuggestionDetail(same), QString::fromUtf8("+0 \u22120"));
  same.parameterSpecs = QList<nlohmann::json>{{{"name", "p"}}};
  EXPECT_EQ(querySuggestionDetail(same), "parameter changes");
}

const QString kEditorText = QStringLiteral(
    "select id, name\nfrom users\nwhere active\norder by id\nlimit 10");
const QString kProposedText = QStringLiteral(
    "select id, name, email\nfrom users\nwhere active and verified\norder by id\nlimit 50");

class SuggestionReview : public ModelFixture {
 protected:
  void SetUp() override {
    ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
    makeModel();
    Connection c2 = connection("c2");
    model->connectionsService().connections.set({c2});
    model->connectionsService().appDefaultConnectionID.set(QStringLiteral("c2"));
    layOut({profile("p")}, {{"p", {tab("q"), tab("other")}}}, "p", {{"p", "other"}});
    model->documentStore().documentsByTab.modify([](auto& documents) {
      documents.insert("q", Document{Document::Role::query, {{"c1", NotebookCellKind::sql, kEditorText, 1}}});
    });
    view = std::make_unique<QueryView>(*model, "q", nullptr);
    view->resize(820, 620);
    view->show();
    spin();
  }
  void TearDown() override {
    view.reset();
    ModelFixture::TearDown();
  }
  void spin() {
    for (int i = 0; i < 4; ++i) {
      executor.runUntilIdle();
      QApplication::processEvents();
    }
  }
  EditSuggestionsService& suggestions() { return model->service<EditSuggestionsService>(); }
  QString editorText() { return model->documentStore().cells("q").first().source; }
  WendriftKit::Task<QString> stage(std::optional<QList<nlohmann::json>> specs = std::nullopt) {
    auto task = suggestions().requestEditSuggestion(editorText(), kProposedText, "q", "chat-1", "call_0", std::move(specs));
    spin();
    return task;
  }
  QuerySuggestionDiffView* review() { return view->reviewPlace()->review(); }
  void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    spin();
  }

  std::unique_ptr<QueryView> view;
};

TEST_F(SuggestionReview, HunksAreKeptAndDiscardedInPlaceOfTheEditor) {
  // The user was typing in the editor when the suggestion came.
  QApplication::setActiveWindow(view.get());
  view->editor()->setFocus();
  spin();
  auto reply = stage();
  ASSERT_FALSE(reply.isDone());
  // Staged, but not on screen until the review is opened.
  EXPECT_EQ(review(), nullptr);
  openSuggestionReview(*model, "q");
  spin();
  EXPECT_EQ(model->activeTabID(), "q");
  // Without parameter changes the bottom panel is left as it was.
  EXPECT_FALSE(model->tabViewStateService().bottomSectionByTab.contains("q"));
  ASSERT_NE(review(), nullptr);
  EXPECT_EQ(view->reviewPlace()->currentWidget(), review());
  EXPECT_TRUE(model->isReviewingSuggestion("q"));
  EXPECT_EQ(review()->header()->title(), "Suggested changes");
  EXPECT_EQ(review()->header()->detail(), QString::fromUtf8("+3 \u22123"));
  EXPECT_FALSE(review()->showsParamsNote());
  ASSERT_EQ(review()->hunkBars().size(), 3);
  EXPECT_EQ(review()->tables().size(), 5);

  click(review()->hunkBars()[0]->keepButton());
  click(review()->hunkBars()[1]->discardButton());
  ASSERT_NE(review(), nullptr);
  const auto& bars = review()->hunkBars();
  EXPECT_TRUE(bars[0]->keepButton()->isActive());
  EXPECT_FALSE(bars[0]->discardButton()->isActive());
  EXPECT_FALSE(bars[1]->keepButton()->isActive());
  EXPECT_TRUE(bars[1]->discardButton()->isActive());
  EXPECT_FALSE(bars[2]->keepButton()->isActive() || bars[2]->discardButton()->isActive());
  EXPECT_FALSE(review()->header()->keepDiscardAll()->keepButton()->isActive());
  EXPECT_FALSE(review()->header()->keepDiscardAll()->discardButton()->isActive());
  EXPECT_FALSE(reply.isDone());
  EXPECT_EQ(editorText(), kEditorText);
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, QStringLiteral("query-suggestion-review-unified")));
  for (const Palette& palette : Palette::all()) {
    if (palette.isLight) continue;
    ThemeHolder::shared().applyPalette(palette);
    spin();
    EXPECT_TRUE(WendriftTest::saveScreenshot(*view, QStringLiteral("query-suggestion-review-dark")));
    ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("warm")));
    spin();
    break;
  }

  // Side by side: every block again, the decisions as they were.
  review()->header()->picker()->choose(true);
  spin();
  ASSERT_EQ(review()->tables().size(), 5);
  EXPECT_TRUE(review()->hunkBars()[0]->keepButton()->isActive());
  EXPECT_TRUE(review()->hunkBars()[1]->discardButton()->isActive());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*view, QStringLiteral("query-suggestion-review-split")));

  // The last decision ends the review: the kept lines are written and the editor is back.
  click(review()->hunkBars()[2]->keepButton());
  EXPECT_EQ(review(), nullptr);
  EXPECT_EQ(view->reviewPlace()->currentWidget(), view->editor());
  EXPECT_FALSE(model->isReviewingSuggestion("q"));
  const QString kept = QStringLiteral("select id, name, email\nfrom users\nwhere active\norder by id\nlimit 50");
  EXPECT_EQ(editorText(), kept);
  ASSERT_TRUE(reply.isDone());
  EXPECT_TRUE(reply.result().startsWith("The user accepted 2 of 3 suggested edits and rejected 1."));
  // The editor shows what was kept, and typing continues it rather than saving the old text back.
  EXPECT_EQ(view->editor()->text(), kept);
  QTextCursor end = view->editor()->textCursor();
  end.movePosition(QTextCursor::End);
  view->editor()->setTextCursor(end);
  view->editor()->setFocus();
  QTest::keyClicks(view->editor(), "0");
  spin();
  EXPECT_EQ(view->editor()->text(), kept + u'0');
  EXPECT_EQ(editorText(), kept + u'0');
}

// The comparison toggle puts the tab's diff in the editor's place, ahead of an open review.
TEST_F(SuggestionReview, TheComparisonTakesTheEditorsPlaceAheadOfAReview) {
  QuerySuggestionReviewPlace& place = *view->reviewPlace();
  const auto toggle = [&] {
    toggleDiffView(*model, "q");
    spin();
  };
  toggle();
  ASSERT_NE(place.diff(), nullptr);
  EXPECT_EQ(place.currentWidget(), place.diff());
  toggle();
  EXPECT_EQ(place.diff(), nullptr);
  EXPECT_EQ(place.currentWidget(), view->editor());

  auto reply = stage();
  openSuggestionReview(*model, "q");
  spin();
  ASSERT_NE(review(), nullptr);
  toggle();
  ASSERT_NE(place.diff(), nullptr);
  EXPECT_EQ(place.currentWidget(), place.diff());
  toggle();
  EXPECT_EQ(place.diff(), nullptr);
  EXPECT_EQ(place.currentWidget(), review());
  EXPECT_FALSE(reply.isDone());
}

TEST_F(SuggestionReview, DiscardAllLeavesTheEditorAndAlwaysAllowTurnsReviewsOff) {
  auto discarded = stage();
  openSuggestionReview(*model, "q");
  spin();
  ASSERT_NE(review(), nullptr);
  click(review()->header()->keepDiscardAll()->discardButton());
  EXPECT_EQ(review(), nullptr);
  EXPECT_EQ(editorText(), kEditorText);
  ASSERT_TRUE(discarded.isDone());
  EXPECT_TRUE(discarded.result().startsWith("The user rejected all 3 suggested edits."));

  // The tab has no connection: the one the assistant's permissions follow now gets auto.
  auto allowed = stage();
  openSuggestionReview(*model, "q");
  spin();
  ASSERT_NE(review(), nullptr);
  ASSERT_NE(review()->header()->alwaysAllowButton(), nullptr);
  click(review()->header()->alwaysAllowButton());
  EXPECT_EQ(storedPermissions(model->permissionsByConnection, "c2").tools.value("writeEditor"), ToolPermission::automatic);
  EXPECT_EQ(editorText(), kProposedText);
  EXPECT_EQ(view->editor()->text(), kProposedText);
  ASSERT_TRUE(allowed.isDone());
  EXPECT_EQ(allowed.result(), "The user accepted all 3 suggested edits. The changes were applied to the editor and saved.");
  // The next proposal is written at once.
  auto next = suggestions().requestEditSuggestion(editorText(), "select 1", "q", "chat-1", "call_1", std::nullopt);
  spin();
  ASSERT_TRUE(next.isDone());
  EXPECT_EQ(editorText(), "select 1");
}

TEST_F(SuggestionReview, AParameterOnlySuggestionShowsItsNoteAndOpensTheParameters) {
  // The SQL stays; a new parameter is all there is to review.
  auto reply = suggestions().requestEditSuggestion(
      kEditorText, kEditorText, "q", "chat-1", "call_0",
      QList<nlohmann::json>{nlohmann::json::parse(R"({"name":"region","type":"singleSelect","options":["eu","us"]})")});
  spin();
  ASSERT_FALSE(reply.isDone());
  openSuggestionReview(*model, "q");
  spin();
  EXPECT_TRUE(model->tabViewStateService().bottomOpenByTab.value("q"));
  EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value("q"), "params");
  ASSERT_NE(review(), nullptr);
  EXPECT_EQ(review()->header()->detail(), "parameter changes");
  EXPECT_TRUE(review()->showsParamsNote());
  // The unchanged text still shows, without keep and discard.
  EXPECT_EQ(review()->tables().size(), 1);
  EXPECT_TRUE(review()->hunkBars().isEmpty());
  EXPECT_TRUE(WendriftTest::saveScreenshot(*review(), QStringLiteral("query-suggestion-review-parameters")));
  click(review()->header()->keepDiscardAll()->keepButton());
  ASSERT_TRUE(reply.isDone());
  EXPECT_TRUE(reply.result().startsWith("The user accepted the parameter changes."));
}

TEST_F(SuggestionReview, APastCallReopensFromTheTranscriptAndIsSummedUp) {
  const QString arguments = QStringLiteral(R"({"sql":"select id\nfrom users"})");
  suggestions().reopenEditSuggestion("q", "chat-1", "call_4", arguments);
  spin();
  // Staged, the tab made active and its review on screen at once.
  EXPECT_EQ(model->activeTabID(), "q");
  ASSERT_NE(review(), nullptr);
  EXPECT_TRUE(review()->pending().isHistorical);
  EXPECT_TRUE(model->chatEngine().host()->isAwaitingUser("chat-1"));
  EXPECT_EQ(stagedSuggestionInfo(*model, "chat-1", "call_4"),
            (StagedSuggestionInfo{"q", "Tab q", QString::fromUtf8("+1 \u22124 \u00b7 2 edits")}));
  EXPECT_FALSE(stagedSuggestionInfo(*model, "chat-2", "call_4"));
  click(review()->header()->keepDiscardAll()->keepButton());
  EXPECT_EQ(editorText(), "select id\nfrom users");
  EXPECT_FALSE(stagedSuggestionInfo(*model, "chat-1", "call_4"));
  EXPECT_FALSE(model->chatEngine().host()->isAwaitingUser("chat-1"));
}

// The editor's longest text: every block is laid out, ten hunks with their own keep and discard.
TEST_F(SuggestionReview, TheLongestEditorTextIsReviewedWhole) {
  QStringList lines;
  for (int i = 0; i < int(EditDiff::kMaxLines); ++i) lines.append(QStringLiteral("select %1 as n union all").arg(i));
  const QString original = lines.join(u'\n');
  for (int i = 0; i < 10; ++i) lines[i * 997 + 5] = QStringLiteral("select %1 as changed union all").arg(i);
  auto reply = suggestions().requestEditSuggestion(original, lines.join(u'\n'), "q", "chat-1", "call_0", std::nullopt);
  spin();
  openSuggestionReview(*model, "q");
  spin();
  ASSERT_NE(review(), nullptr);
  EXPECT_EQ(review()->hunkBars().size(), 10);
  EXPECT_EQ(review()->tables().size(), 21);
  EXPECT_EQ(review()->header()->detail(), QString::fromUtf8("+10 \u221210"));
  click(review()->header()->keepDiscardAll()->discardButton());
  ASSERT_TRUE(reply.isDone());
  EXPECT_TRUE(reply.result().startsWith("The user rejected all 10 suggested edits."));
}

// The host's command that sends the user to the AI settings: one settings tab, on that section.
TEST_F(SuggestionReview, TheHostOpensTheAISettingsOnce) {
  WendriftAI::ChatEngineHost& host = *model->chatEngine().host();
  host.openAISettings();
  host.openAISettings();
  EXPECT_EQ(model->settingsSection.get(), std::optional<QString>("Wendrift AI"));
  ASSERT_TRUE(model->activeTab());
  EXPECT_EQ(model->activeTab()->kind, TabKind::settings);
  int settingsTabs = 0;
  for (const SessionTab& t : model->tabs()) settingsTabs += t.kind == TabKind::settings;
  EXPECT_EQ(settingsTabs, 1);
}

}  // namespace
}  // namespace Wendrift
