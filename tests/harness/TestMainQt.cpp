#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "WendriftTest/TestEnvironment.h"

// Widget tests draw offscreen unless a display platform is asked for explicitly.
int main(int argc, char** argv) {
  WendriftTest::prepareTestEnvironment();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  if (&WendriftTest::trustTestHTTPAuthority != nullptr) WendriftTest::trustTestHTTPAuthority();
  return RUN_ALL_TESTS();
}
