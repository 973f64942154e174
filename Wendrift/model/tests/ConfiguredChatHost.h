#pragma once

#include <WendriftAI/ChatEngineHost.h>

namespace Wendrift::ModelTest {

// Forwards to the model's own adapter, but hands out a fixed configuration, so that a reply starts:
// by default one with no wire format for its model, which sits in its retry wait.
class ConfiguredHost final : public WendriftAI::ChatEngineHost {
 public:
  explicit ConfiguredHost(WendriftAI::ChatEngineHost& inner,
                          WendriftAI::ChatReplyConfig config = {WendriftAI::ProviderKind::openai, "http://127.0.0.1:9/",
                                                                "s", "none", {}, {}})
      : m_inner(inner), m_config(std::move(config)) {}
  std::optional<WendriftAI::ModelRef> defaultModel() const override { return m_inner.defaultModel(); }
  WendriftKit::Task<std::optional<WendriftAI::ChatReplyConfig>> replyConfig(WendriftAI::Chat) override {
    co_return m_config;
  }
  QString modelUnavailableMessage() const override { return m_inner.modelUnavailableMessage(); }
  QList<WendriftAI::ToolSpec> toolSpecs(const QString& tab) const override { return m_inner.toolSpecs(tab); }
  WendriftKit::Task<QString> runTool(WendriftAI::ToolCall call, QString tab, QString chat) override {
    return m_inner.runTool(std::move(call), std::move(tab), std::move(chat));
  }
  bool isAwaitingUser(const QString& chat) const override { return m_inner.isAwaitingUser(chat); }
  QString systemPrompt(bool tools, const std::optional<QString>& tab) const override {
    return m_inner.systemPrompt(tools, tab);
  }
  void chatDidChange(const QString& id) override { m_inner.chatDidChange(id); }
  void activeChatDidChange(const QString& tab) override { m_inner.activeChatDidChange(tab); }
  void messageDidChange(const QString& id, const QString& chat) override { m_inner.messageDidChange(id, chat); }
  void chatDeleted(const QString& id) override { m_inner.chatDeleted(id); }
  void messageDeleted(const QString& id) override { m_inner.messageDeleted(id); }
  void messagesCleared(const QString& chat) override { m_inner.messagesCleared(chat); }
  void notifyAssistantReplied(const QString& c, const QString& m, const QString& t, const QString& title) override {
    m_inner.notifyAssistantReplied(c, m, t, title);
  }
  void notifyAssistantFailed(const QString& c, const QString& m, const QString& t, const QString& title) override {
    m_inner.notifyAssistantFailed(c, m, t, title);
  }

 private:
  WendriftAI::ChatEngineHost& m_inner;
  WendriftAI::ChatReplyConfig m_config;
};

}  // namespace Wendrift::ModelTest
