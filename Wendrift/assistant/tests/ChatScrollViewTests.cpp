#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "assistant/views/ChatScrollView.h"
#include "ui/KitTiming.h"

namespace Wendrift {
namespace {

// A transcript of fixed-height rows in a scroll view 400 high, on a manual clock and executor.
struct Transcript {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  ChatRowRegistry registry;
  ChatScrollView view{registry};
  QWidget* content = new QWidget;
  QVBoxLayout* rows = new QVBoxLayout(content);
  QList<bool> atBottomWrites;
  int reachedTop = 0;
  int next = 0;

  Transcript() {
    KitTiming::setClock(&clock);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    view.setContent(content);
    view.writeAtBottom = [this](bool at) { atBottomWrites.append(at); };
    view.onReachedTop = [this] { ++reachedTop; };
    view.resize(300, 400);
    view.show();
    settle();
  }
  ~Transcript() {
    view.hide();
    KitTiming::setClock(nullptr);
  }
  QLabel* makeRow() {
    auto* row = new QLabel(QStringLiteral("row %1").arg(next), content);
    row->setFixedHeight(50);
    registry.set(QStringLiteral("r%1").arg(next++), row);
    return row;
  }
  void append(int count) {
    for (int i = 0; i < count; ++i) rows->addWidget(makeRow());
    settle();
  }
  void prepend(int count) {
    for (int i = 0; i < count; ++i) rows->insertWidget(0, makeRow());
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  int y() const { return view.verticalScrollBar()->value(); }
  int bottom() const { return std::max(0, content->height() - view.viewport()->height()); }
  void userScroll(int to) {
    view.verticalScrollBar()->setValue(to);
    settle();
  }
  QWidget* row(const QString& id) const {
    for (const auto& [rowID, widget] : registry.liveRows()) {
      if (rowID == id) return widget;
    }
    return nullptr;
  }
  int topOnScreen(const QString& id) const { return row(id)->mapTo(content, QPoint()).y() - y(); }
};

TEST(ChatScrollView, PinsToTheBottomFollowsGrowthAndLetsAReaderStay) {
  Transcript t;
  t.view.update(QStringLiteral("a"), 0, 0, false);
  t.append(20);
  EXPECT_EQ(t.y(), t.bottom());
  EXPECT_GT(t.bottom(), 0);
  EXPECT_EQ(t.atBottomWrites, QList<bool>{true}) << "the first frame pins and reports, even from a false flag";

  t.append(1);  // a streaming reply grows
  EXPECT_EQ(t.y(), t.bottom());

  t.userScroll(t.bottom() - 100);
  t.userScroll(t.bottom() - 120);
  EXPECT_EQ(t.atBottomWrites, (QList<bool>{true, false})) << "turned false once, not on every step";
  const int reading = t.y();
  t.append(2);
  EXPECT_EQ(t.y(), reading);

  t.userScroll(t.bottom() - 30);
  EXPECT_EQ(t.atBottomWrites.last(), true);

  // Another chat starts at its bottom whatever the old one's position.
  t.userScroll(0);
  t.view.update(QStringLiteral("b"), 0, 0, false);
  t.append(1);
  EXPECT_EQ(t.y(), t.bottom());
}

TEST(ChatScrollView, TheTopBandCallsOnlyOnTheWayUp) {
  Transcript t;
  t.view.update(QStringLiteral("a"), 0, 0, true);
  t.append(20);
  t.userScroll(100);
  EXPECT_EQ(t.reachedTop, 0);
  t.userScroll(39);
  EXPECT_EQ(t.reachedTop, 1);
  t.userScroll(45);
  EXPECT_EQ(t.reachedTop, 1);
  t.userScroll(30);
  EXPECT_EQ(t.reachedTop, 2);
}

TEST(ChatScrollView, RevealedRowsAboveKeepTheReadingRowInPlace) {
  Transcript t;
  t.view.update(QStringLiteral("a"), 0, 0, true);
  t.append(20);
  t.userScroll(120);  // r2 starts at 100, r3 at 150: the first row whose top is in view is r3
  ASSERT_EQ(t.view.anchorID(), QStringLiteral("r3"));
  const int before = t.topOnScreen(QStringLiteral("r3"));

  // A reveal and a bottom request together: the reveal wins.
  t.prepend(15);
  t.view.update(QStringLiteral("a"), 1, 1, false);
  t.settle();
  EXPECT_EQ(t.topOnScreen(QStringLiteral("r3")), before);
  EXPECT_TRUE(t.view.isHolding());
  for (int pass = 0; pass < 10 && t.view.isHolding(); ++pass) {
    t.clock.advance(std::chrono::milliseconds(16));
    t.executor.runUntilIdle();
    t.settle();
  }
  EXPECT_EQ(t.topOnScreen(QStringLiteral("r3")), before);
  EXPECT_NE(t.y(), t.bottom());

  // A user scroll during a hold ends it.
  t.prepend(5);
  t.view.update(QStringLiteral("a"), 2, 1, false);
  t.settle();
  t.userScroll(t.y() + 7);
  EXPECT_FALSE(t.view.isHolding());
  const int put = t.y();
  t.clock.advance(std::chrono::milliseconds(16));
  t.executor.runUntilIdle();
  EXPECT_EQ(t.y(), put);
}

TEST(ChatScrollView, AShortTranscriptPinsToZeroAndAGoneRowIsSkipped) {
  Transcript t;
  t.view.update(QStringLiteral("a"), 0, 0, true);
  t.append(3);
  EXPECT_EQ(t.bottom(), 0);
  EXPECT_EQ(t.y(), 0);

  t.append(20);
  delete t.row(QStringLiteral("r5"));
  t.settle();
  EXPECT_EQ(t.registry.liveRows().size(), 22);
  t.userScroll(250);  // r5's place: r6 now starts at 250
  EXPECT_EQ(t.view.anchorID(), QStringLiteral("r6"));
}

}  // namespace
}  // namespace Wendrift
