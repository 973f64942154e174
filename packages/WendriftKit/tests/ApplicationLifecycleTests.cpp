// The main executor across applications: one process, one application after another (as test
// programs and a restart after recovery do). A plain main: each test makes its own application.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <vector>

#include "WendriftKit/Executor.h"

using namespace WendriftKit;

TEST(MainExecutorAcrossApplications, JobsLeftByOneApplicationRunAtTheNextOnesFirstTurnAndWithout) {
  int argc = 1;
  char name[] = "kit_app_lifecycle_tests";
  char* argv[] = {name, nullptr};
  MainExecutor& main = MainExecutor::shared();
  std::vector<int> ran;
  {
    QCoreApplication first(argc, argv);
    main.post([&] { ran.push_back(1); });
    QCoreApplication::sendPostedEvents();
    // Posted after the event loop's end: its wake-up dies with the application.
    main.post([&] { ran.push_back(2); });
  }
  EXPECT_EQ(ran, std::vector<int>{1});
  {
    // The new application's first turn runs the job left behind, before anything posts again.
    QCoreApplication second(argc, argv);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    main.post([&] { ran.push_back(3); });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  }
  // Posted while there is no application at all: the next one runs it at once too.
  main.post([&] { ran.push_back(4); });
  {
    QCoreApplication third(argc, argv);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  }
  // No application at all: kept, and run by the drain.
  main.post([&] { ran.push_back(5); });
  EXPECT_EQ(main.drain(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
}
