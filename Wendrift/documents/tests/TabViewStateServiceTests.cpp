// The per-tab view state service alone: a change reaches only its own tab's subscribers, the open
// state and section are handed to the persisting seam at once, and a forgotten tab leaves nothing.
#include <gtest/gtest.h>

#include <QObject>

#include <WendriftKit/Executor.h>

#include "documents/viewstate/TabViewStateService.h"

namespace Wendrift {
namespace {

struct RecordingPersisting final : ChangePersisting {
  QStringList tabViewStates;
  int appMeta = 0;
  void persistChange(const PersistChange& change) override {
    if (const auto* state = std::get_if<Persist::TabViewState>(&change)) tabViewStates.append(state->tab);
    if (std::holds_alternative<Persist::AppMeta>(change)) ++appMeta;
  }
};

class TabViewStateServiceAlone : public ::testing::Test {
 protected:
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  RecordingPersisting persisting;
  WendriftKit::Observable<double> sidebarWidth{250.0};
  QStringList consoleToggles;
  TabViewStateService service{clock, persisting, sidebarWidth,
                              [this](const QString& tabID) { consoleToggles.append(tabID); }};
};

TEST_F(TabViewStateServiceAlone, AChangeReachesOnlyTheSubscribersOfItsTab) {
  QObject context;
  int a = 0;
  int b = 0;
  for (auto* counter : {&a, &b}) {
    const QString tab = counter == &a ? QStringLiteral("a") : QStringLiteral("b");
    service.bottomOpenByTab.subscribe(&context, tab, [counter] { ++*counter; });
    service.bottomSectionByTab.subscribe(&context, tab, [counter] { ++*counter; });
    service.bottomHeightByTab.subscribe(&context, tab, [counter] { ++*counter; });
    service.assistantWidthByTab.subscribe(&context, tab, [counter] { ++*counter; });
    service.documentToastByTab.subscribe(&context, tab, [counter] { ++*counter; });
  }
  service.setBottomOpen(false, QStringLiteral("a"));
  service.setBottomSection(QStringLiteral("chart"), QStringLiteral("a"));
  service.setBottomHeight(200, QStringLiteral("a"));
  service.setAssistantWidth(300, QStringLiteral("a"));
  service.showDocumentToast(QStringLiteral("a"), QStringLiteral("note"), QStringLiteral("clock"));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 0);
  // An unchanged value notifies no one and saves nothing more.
  service.setBottomOpen(false, QStringLiteral("a"));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(persisting.tabViewStates, (QStringList{"a", "a"}));
  // A notebook's panel is its console: the hook toggles it, the query tab's entry stays.
  service.toggleBottomPanel(QStringLiteral("b"), true);
  EXPECT_EQ(consoleToggles, QStringList{"b"});
  EXPECT_FALSE(service.bottomOpenByTab.contains(QStringLiteral("b")));
  service.setSidebarWidth(270);
  EXPECT_EQ(sidebarWidth.get(), 270.0);
  EXPECT_TRUE(service.sidebarSavePending());
}

TEST_F(TabViewStateServiceAlone, AForgottenTabLeavesNoEntryAndNoPendingSave) {
  QObject context;
  int notices = 0;
  service.bottomHeightByTab.subscribe(&context, QStringLiteral("a"), [&] { ++notices; });
  for (const QString& tab : {QStringLiteral("a"), QStringLiteral("b")}) {
    service.setBottomOpen(true, tab);
    service.setBottomSection(QStringLiteral("params"), tab);
    service.setBottomHeight(120, tab);
    service.setAssistantWidth(280, tab);
    service.showDocumentToast(tab, QStringLiteral("note"), QStringLiteral("clock"));
  }
  service.forgetTab(QStringLiteral("a"));
  // Its views hear that the entry went.
  EXPECT_EQ(notices, 2);
  for (const auto* has : {&service.bottomHeightByTab, &service.assistantWidthByTab}) {
    EXPECT_FALSE(has->contains(QStringLiteral("a")));
    EXPECT_TRUE(has->contains(QStringLiteral("b")));
  }
  EXPECT_FALSE(service.bottomOpenByTab.contains(QStringLiteral("a")));
  EXPECT_FALSE(service.bottomSectionByTab.contains(QStringLiteral("a")));
  EXPECT_FALSE(service.documentToastByTab.contains(QStringLiteral("a")));
  EXPECT_FALSE(service.viewStateSavePending(QStringLiteral("a")));
  EXPECT_TRUE(service.viewStateSavePending(QStringLiteral("b")));
  // A toast after the forget is still newer than the one the tab showed before.
  service.showDocumentToast(QStringLiteral("a"), QStringLiteral("again"), QStringLiteral("clock"));
  EXPECT_EQ(service.documentToastByTab.value(QStringLiteral("a")).token, 2);
}

}  // namespace
}  // namespace Wendrift
