#include <gtest/gtest.h>

#include <vector>

#include "WendriftKit/Executor.h"
#include "WendriftKit/UndoManager.h"

namespace WendriftKit {
namespace {

// A counter whose every change registers its inverse, the way a document store's snapshots do.
struct Counter {
  UndoManager& undo;
  int value = 0;

  void set(int next) {
    const int previous = value;
    value = next;
    undo.registerUndo(this, [this, previous] { set(previous); });
  }
};

class UndoManagerTest : public ::testing::Test {
 protected:
  ManualExecutor executor;
  ExecutorScope scope{executor};
  UndoManager manager;
  Counter counter{manager};
};

TEST_F(UndoManagerTest, RegistrationsOfOneEventLoopTurnAreOneStep) {
  int changes = 0;
  manager.setChangeHandler([&] { ++changes; });
  counter.set(1);
  counter.set(2);
  EXPECT_TRUE(manager.canUndo());  // the open group counts
  executor.runUntilIdle();         // the turn ends
  counter.set(3);
  executor.runUntilIdle();
  EXPECT_EQ(changes, 2);

  manager.undo();
  EXPECT_EQ(counter.value, 2);
  manager.undo();
  EXPECT_EQ(counter.value, 0);
  EXPECT_FALSE(manager.canUndo());
  manager.redo();
  EXPECT_EQ(counter.value, 2);
  manager.redo();
  EXPECT_EQ(counter.value, 3);
  EXPECT_FALSE(manager.canRedo());

  // An undo in the same turn closes the group first.
  counter.set(4);
  manager.undo();
  EXPECT_EQ(counter.value, 3);
  executor.runUntilIdle();
  EXPECT_TRUE(manager.canRedo());  // the stale closing job did nothing
}

TEST_F(UndoManagerTest, ExplicitGroupsWithoutEventGroupingAndTheRedoStack) {
  manager.setGroupsByEvent(false);
  counter.set(1);
  counter.set(2);
  manager.beginUndoGrouping();
  counter.set(3);
  manager.beginUndoGrouping();
  counter.set(4);
  manager.endUndoGrouping();
  EXPECT_EQ(manager.groupingLevel(), 1);
  manager.endUndoGrouping();
  manager.beginUndoGrouping();
  manager.endUndoGrouping();  // empty: no step

  manager.undo();
  EXPECT_EQ(counter.value, 2);
  manager.undo();
  EXPECT_EQ(counter.value, 1);
  EXPECT_TRUE(manager.canRedo());
  counter.set(9);  // a new step forgets what could be redone
  EXPECT_FALSE(manager.canRedo());
  manager.undo();
  EXPECT_EQ(counter.value, 1);
}

TEST_F(UndoManagerTest, LevelsDropTheOldestAndFlagsHoldDuringHandlers) {
  manager.setGroupsByEvent(false);
  manager.setLevelsOfUndo(100);
  for (int i = 1; i <= 101; ++i) counter.set(i);
  int undone = 0;
  while (manager.canUndo()) {
    manager.undo();
    ++undone;
  }
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(counter.value, 1);  // the state after the first step, not before it

  bool sawUndoing = false, sawRedoing = false;
  manager.registerUndo(nullptr, [&] {
    sawUndoing = manager.isUndoing();
    manager.registerUndo(nullptr, [&] { sawRedoing = manager.isRedoing(); });
  });
  manager.undo();
  manager.redo();
  EXPECT_TRUE(sawUndoing);
  EXPECT_TRUE(sawRedoing);
  EXPECT_FALSE(manager.isUndoing() || manager.isRedoing());
}

TEST_F(UndoManagerTest, RemovingActionsByTarget) {
  manager.setGroupsByEvent(false);
  Counter other{manager};
  counter.set(1);
  other.set(5);
  manager.removeAllActions(&other);
  manager.undo();
  EXPECT_EQ(counter.value, 0);
  EXPECT_EQ(other.value, 5);
  EXPECT_FALSE(manager.canUndo());
  counter.set(2);
  manager.removeAllActions();
  EXPECT_FALSE(manager.canUndo() || manager.canRedo());
}

}  // namespace
}  // namespace WendriftKit
