#include <gtest/gtest.h>

#include <type_traits>

#include "WendriftAI/ChatEngineHost.h"

namespace WendriftAI {
namespace {

// A host that overrides each member is a complete type (the application's adapter will be one).
class QuietHost final : public ChatEngineHost {
 public:
  std::optional<ModelRef> defaultModel() const override { return std::nullopt; }
  WendriftKit::Task<std::optional<ChatReplyConfig>> replyConfig(Chat) override { co_return std::nullopt; }
  QString modelUnavailableMessage() const override { return {}; }
  QList<ToolSpec> toolSpecs(const QString&) const override { return {}; }
  WendriftKit::Task<QString> runTool(ToolCall, QString, QString) override { co_return QString(); }
  bool isAwaitingUser(const QString&) const override { return false; }
  QString systemPrompt(bool, const std::optional<QString>&) const override { return {}; }
  void chatDidChange(const QString&) override {}
  void activeChatDidChange(const QString&) override {}
  void messageDidChange(const QString&, const QString&) override {}
  void chatDeleted(const QString&) override {}
  void messageDeleted(const QString&) override {}
  void messagesCleared(const QString&) override {}
  void notifyAssistantReplied(const QString&, const QString&, const QString&, const QString&) override {}
  void notifyAssistantFailed(const QString&, const QString&, const QString&, const QString&) override {}
};
static_assert(!std::is_abstract_v<QuietHost>);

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
