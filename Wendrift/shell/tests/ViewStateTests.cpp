// Per-tab view state, the sidebar width, tab cycling, the assistant's show and pin, and the
// document toasts, over a real store file on the manual clock.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include "documents/DocumentStore.h"
#include "model/tests/ModelTestSupport.h"
#include "shell/windows/WindowState.h"

namespace Wendrift {
namespace {

using namespace ModelTest;
using namespace std::chrono_literals;

const QString P = QStringLiteral("p");
const QString Q = QStringLiteral("q");
const QString N = QStringLiteral("n");

class ViewState : public ModelFixture {
 protected:
  void SetUp() override {
    seed([&](SQLite::Database& db) {
      Store::writeProfiles(db, {profile(P), profile(QStringLiteral("mcp"))}, {});
      Store::writeTabs(db, P, {tab("q"), tab("n", TabKind::notebook), tab("s", TabKind::schema)}, {});
      Store::writeTabs(db, QStringLiteral("mcp"), {tab("m")}, {});
    });
    makeModel(std::make_unique<Store>(storePath()));
    executor.runUntilIdle();
    model->windowsService().didKickoffWindowRestore = true;
  }
  // The stored meta row, none when there is no row.
  std::optional<QString> meta(const QString& key) {
    drainWrites(model->store());
    SQLite::Database db(storePath().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT value FROM meta WHERE key = ?");
    query.bind(1, key.toStdString());
    if (!query.executeStep()) return std::nullopt;
    return QString::fromStdString(query.getColumn(0).getString());
  }
  void advance(std::chrono::milliseconds by) {
    clock->advance(by);
    executor.runUntilIdle();
  }
};

TEST_F(ViewState, OpenStateAndSectionAreSavedAtOnceAndOnlyWhenTheyChange) {
  int notified = 0;
  QObject receiver;
  model->tabViewStateService().bottomSectionByTab.subscribe(&receiver, Q, [&] { ++notified; });
  // A missing entry is written even when it names what the views assume.
  model->tabViewStateService().setBottomSection(QStringLiteral("results"), Q);
  EXPECT_EQ(meta(QStringLiteral("bottomSection:q")), QStringLiteral("results"));
  model->tabViewStateService().setBottomSection(QStringLiteral("results"), Q);
  EXPECT_EQ(notified, 1);
  model->tabViewStateService().setBottomOpen(false, Q);
  EXPECT_EQ(meta(QStringLiteral("bottomOpen:q")), QStringLiteral("0"));
  // The toggle: a query tab with no value counts as open, a notebook's console as closed.
  model->tabViewStateService().toggleBottomPanel(Q, false);
  EXPECT_EQ(meta(QStringLiteral("bottomOpen:q")), QStringLiteral("1"));
  model->tabViewStateService().bottomOpenByTab.remove(Q);
  model->tabViewStateService().toggleBottomPanel(Q, false);
  EXPECT_EQ(model->tabViewStateService().bottomOpenByTab.value(Q, true), false);
  model->tabViewStateService().toggleBottomPanel(N, true);
  EXPECT_TRUE(model->documentStore().runs().notebookConsoleOpenByTab->value(N));
  EXPECT_FALSE(model->tabViewStateService().bottomOpenByTab.contains(N));
}

TEST_F(ViewState, SizesAreSavedPerTab0_4sAfterTheirLastChange) {
  model->tabViewStateService().setBottomHeight(200, Q);
  advance(100ms);
  model->tabViewStateService().setBottomHeight(240, Q);
  model->tabViewStateService().setAssistantWidth(320, N);
  advance(399ms);
  EXPECT_EQ(meta(QStringLiteral("bottomHeight:q")), std::nullopt);
  EXPECT_TRUE(model->tabViewStateService().viewStateSavePending(Q));
  // Another tab's change never cancels this one.
  advance(1ms);
  EXPECT_EQ(meta(QStringLiteral("bottomHeight:q")), QStringLiteral("240.0"));
  EXPECT_EQ(meta(QStringLiteral("assistantWidth:n")), QStringLiteral("320.0"));
  EXPECT_FALSE(model->tabViewStateService().viewStateSavePending(Q));
  // The same value writes nothing and schedules nothing.
  model->tabViewStateService().setBottomHeight(240, Q);
  EXPECT_FALSE(model->tabViewStateService().viewStateSavePending(Q));
  // An immediate save carries a size still waiting for its debounce.
  model->tabViewStateService().setBottomHeight(300, Q);
  model->tabViewStateService().setBottomSection(QStringLiteral("chart"), Q);
  EXPECT_EQ(meta(QStringLiteral("bottomHeight:q")), QStringLiteral("300.0"));

  model->tabViewStateService().setSidebarWidth(260);
  advance(200ms);
  model->tabViewStateService().setSidebarWidth(280);
  advance(399ms);
  EXPECT_NE(meta(QStringLiteral("sidebarWidth")), QStringLiteral("280.0"));
  EXPECT_NE(meta(QStringLiteral("sidebarWidth")), QStringLiteral("260.0"));
  advance(1ms);
  EXPECT_EQ(meta(QStringLiteral("sidebarWidth")), QStringLiteral("280.0"));
  // A model that goes away drops its pending saves without writing.
  model->tabViewStateService().setBottomHeight(500, Q);
  model.reset();
  advance(1s);
  SQLite::Database db(storePath().toStdString(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db, "SELECT value FROM meta WHERE key = 'bottomHeight:q'");
  ASSERT_TRUE(query.executeStep());
  EXPECT_EQ(query.getColumn(0).getString(), "300.0");
}

TEST_F(ViewState, APurgedTabLeavesNoneOfItsEntriesAndOtherTabsKeepTheirs) {
  TabViewStateService& view = model->tabViewStateService();
  for (const QString& id : {Q, N}) {
    view.setBottomOpen(false, id);
    view.setBottomSection(QStringLiteral("chart"), id);
    view.setBottomHeight(210, id);
    view.setAssistantWidth(330, id);
    view.showDocumentToast(id, QStringLiteral("note"), QStringLiteral("slider.horizontal.3"));
  }
  const auto trash = model->trashTab(Q);
  ASSERT_TRUE(executor.runUntil([&] { return trash.isDone(); }));
  trash.result();
  // A trashed tab may come back: it keeps its sizes until it is purged.
  EXPECT_EQ(view.bottomHeightByTab.value(Q), 210);
  const auto purge = model->purgeTrashedTab(Q);
  ASSERT_TRUE(executor.runUntil([&] { return purge.isDone(); }));
  purge.result();
  EXPECT_FALSE(view.bottomOpenByTab.contains(Q));
  EXPECT_FALSE(view.bottomSectionByTab.contains(Q));
  EXPECT_FALSE(view.bottomHeightByTab.contains(Q));
  EXPECT_FALSE(view.assistantWidthByTab.contains(Q));
  EXPECT_FALSE(view.documentToastByTab.contains(Q));
  EXPECT_FALSE(view.viewStateSavePending(Q));
  EXPECT_TRUE(view.viewStateSavePending(N));
  EXPECT_EQ(view.bottomOpenByTab.value(N, true), false);
  EXPECT_EQ(view.bottomSectionByTab.value(N), QStringLiteral("chart"));
  EXPECT_EQ(view.bottomHeightByTab.value(N), 210);
  EXPECT_EQ(view.assistantWidthByTab.value(N), 330);
  EXPECT_TRUE(view.documentToastByTab.contains(N));
}

TEST_F(ViewState, SectionsCycleThroughTheKindsOrderFromTheAssumedOne) {
  const struct {
    bool notebook;
    std::optional<const char*> stored;
    int step;
    const char* expected;
  } cases[] = {
      {false, std::nullopt, 1, "schema"},   // from the assumed "results"
      {false, "messages", -1, "versions"},  // wraps backwards
      {false, "versions", 1, "messages"},
      {true, std::nullopt, 1, "results"},   // from the assumed "messages"
      {true, "chart", 1, "messages"},       // not in the notebook order: index 0
      {true, "cells", -1, "versions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const QString tabID = c.notebook ? N : Q;
    if (c.stored) {
      model->tabViewStateService().bottomSectionByTab.set(tabID, QString::fromLatin1(*c.stored));
    } else {
      model->tabViewStateService().bottomSectionByTab.remove(tabID);
    }
    model->tabViewStateService().cycleBottomSection(tabID, c.step, c.notebook);
    EXPECT_EQ(model->tabViewStateService().bottomSectionByTab.value(tabID), QString::fromLatin1(c.expected));
    EXPECT_FALSE(model->tabViewStateService().bottomOpenByTab.contains(tabID));
  }
}

// Only documents are stepped through (the query here holds its one empty cell); settings and
// schema tabs are not.
TEST_F(ViewState, AdjacentTabsStepThroughDocumentsAndWrap) {
  model->tabsByProfile.modify([](auto& all) {
    all[P] = {tab("n1", TabKind::notebook), tab("q"), tab("n2", TabKind::notebook), tab("s", TabKind::settings),
              tab("n3", TabKind::notebook), tab("sc", TabKind::schema)};
  });
  struct Step {
    const char* active;
    int offset;
    const char* selected;
  };
  const Step steps[] = {
      {"s", 1, "n1"}, {"sc", -1, "n1"}, {"", -1, "n1"}, {"n1", -1, "n3"},
      {"n3", 1, "n1"}, {"n2", 1, "n3"}, {"n2", -1, "q"}, {"n2", 5, "n3"},
  };
  for (const Step& step : steps) {
    model->setActiveTab(QString::fromLatin1(step.active));
    model->selectAdjacentTab(step.offset);
    EXPECT_EQ(model->activeTabID(), QString::fromLatin1(step.selected)) << step.active << " " << step.offset;
  }
  // One document: it is chosen; none: nothing happens.
  model->tabsByProfile.modify([](auto& all) { all[P] = {tab("only", TabKind::notebook), tab("s", TabKind::settings)}; });
  model->setActiveTab(QStringLiteral("s"));
  model->selectAdjacentTab(1);
  EXPECT_EQ(model->activeTabID(), QStringLiteral("only"));
  model->tabsByProfile.modify([](auto& all) { all[P] = {tab("s", TabKind::settings)}; });
  model->setActiveTab(QStringLiteral("s"));
  model->selectAdjacentTab(1);
  EXPECT_EQ(model->activeTabID(), QStringLiteral("s"));
}

TEST_F(ViewState, TheAssistantFollowsTheTabsFlagThePinAndNeverShowsInTheMcpProfile) {
  WindowState pinned, plain;
  model->windowsService().registerWindow(pinned);
  model->windowsService().registerWindow(plain);
  model->setAssistantPinned(true, &pinned);
  EXPECT_TRUE(model->isAssistantShown(Q, &pinned));
  EXPECT_FALSE(model->isAssistantShown(Q, &plain));
  EXPECT_FALSE(model->isAssistantShown(QStringLiteral("m"), &pinned));
  // Showing never pins; hiding in a pinned window unpins it and the app-wide pin.
  model->setAssistantShown(true, Q, &plain);
  EXPECT_TRUE(model->tab(Q)->assistantOpen);
  EXPECT_FALSE(plain.assistantPinned.get());
  model->setAssistantShown(false, Q, &pinned);
  EXPECT_FALSE(pinned.assistantPinned.get());
  EXPECT_FALSE(model->settingsService().assistantPinned.get());
  EXPECT_FALSE(model->tab(Q)->assistantOpen);
  EXPECT_FALSE(model->isAssistantShown(Q, &pinned));
  // An unknown tab changes nothing.
  const auto before = model->tabsByProfile.get();
  model->setAssistantShown(true, QStringLiteral("nope"), &plain);
  EXPECT_EQ(model->tabsByProfile.get(), before);
  model->windowsService().unregisterWindow(pinned);
  model->windowsService().unregisterWindow(plain);
  // Without any window the tab's own flag decides.
  model->setAssistantShown(true, N);
  EXPECT_TRUE(model->isAssistantShown(N));
}

TEST_F(ViewState, ToastTokensCountPerTabEvenAfterTheBannerRemovedOne) {
  model->tabViewStateService().showDocumentToast(Q, QStringLiteral("one"), QStringLiteral("slider.horizontal.3"));
  model->tabViewStateService().showDocumentToast(N, QStringLiteral("other"), QStringLiteral("slider.horizontal.3"));
  EXPECT_EQ(model->tabViewStateService().documentToastByTab.value(Q).token, 1);
  EXPECT_EQ(model->tabViewStateService().documentToastByTab.value(N).token, 1);
  model->tabViewStateService().documentToastByTab.remove(Q);
  model->tabViewStateService().showDocumentToast(Q, QStringLiteral("two"), QStringLiteral("clock.arrow.circlepath"));
  EXPECT_EQ(model->tabViewStateService().documentToastByTab.value(Q), (TabViewStateService::DocumentToastInfo{"two", "clock.arrow.circlepath", 2}));
}

TEST(ParameterChangeSummary, NamesTheFirstDeletedThenAddedThenUpdatedParameter) {
  auto parameter = [](const char* id, const char* name, QList<QString> value = {}) {
    DocumentParameter p;
    p.id = QString::fromLatin1(id);
    p.name = QString::fromLatin1(name);
    p.defaultValue = std::move(value);
    return p;
  };
  const auto a = parameter("1", "region");
  const auto b = parameter("2", "year");
  const auto c = parameter("3", "month");
  const struct {
    QList<DocumentParameter> before, after;
    const char* expected;
  } cases[] = {
      {{a, b}, {b}, "Parameter \u201Cregion\u201D was deleted"},
      {{b}, {a, b}, "Parameter \u201Cregion\u201D was added"},
      {{a}, {c}, "Parameter \u201Cregion\u201D was deleted"},  // deletions come first
      {{a, b}, {a, parameter("2", "year2")}, "Parameter \u201Cyear2\u201D was updated"},
      {{a, b}, {parameter("1", "region", {"eu"}), b}, "Parameter \u201Cregion\u201D was updated"},
      {{a, b}, {b, a}, "Parameters reordered"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ParametersService::parameterChangeSummary(test.before, test.after), QString::fromUtf8(test.expected));
  }
}

}  // namespace
}  // namespace Wendrift
