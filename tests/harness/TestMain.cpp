#include <gtest/gtest.h>

#include "WendriftTest/TestEnvironment.h"

int main(int argc, char** argv) {
  WendriftTest::prepareTestEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
