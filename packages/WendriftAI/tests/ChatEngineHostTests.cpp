#include <gtest/gtest.h>

#include <type_traits>

#include "EngineFixture.h"
#include "WendriftAI/ChatEngineHost.h"

namespace WendriftAI {
namespace {

// A host that overrides each member is a complete type (the application's adapter is one).
static_assert(!std::is_abstract_v<EngineTest::FakeHost>);

// A reply without reasoning settings is not one whose settings are all unstated: the wire formats
// send nothing for the first and the provider's defaults for the second.
TEST(ChatReplyConfig, NoReasoningDiffersFromUnstatedReasoning) {
  ChatReplyConfig without;
  without.model = QStringLiteral("m");
  ChatReplyConfig unstated = without;
  unstated.reasoning = ReasoningRequest{};
  EXPECT_NE(without, unstated);
  ChatReplyConfig stated = unstated;
  stated.reasoning->system = true;
  EXPECT_NE(unstated, stated);
}

}  // namespace
}  // namespace WendriftAI
