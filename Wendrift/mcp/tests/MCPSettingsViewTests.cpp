#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTcpServer>

#include "assistant/AssistantToolsService.h"
#include "mcp/views/MCPSettingsRules.h"
#include "mcp/views/MCPSettingsView.h"
#include "model/ModelMCP.h"
#include "model/tests/ModelTestSupport.h"
#include "settings/SettingsService.h"
#include "ui/KitTiming.h"
#include "ui/tests/KitTestSupport.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

using namespace MCPSettingsRules;

TEST(MCPSettingsRules, StatusClientsAndMasking) {
  struct StatusCase {
    bool enabled;
    std::optional<QString> status;
    QString label;
  };
  for (const StatusCase& c : {StatusCase{false, "running", "Stopped"}, StatusCase{true, "running", "Running"},
                              StatusCase{true, "failed: Address in use", "Failed"},
                              StatusCase{false, "failed: x", "Stopped"}, StatusCase{true, std::nullopt, "Stopped"},
                              StatusCase{true, "stopped", "Stopped"}}) {
    SCOPED_TRACE(c.status.value_or("none").toStdString());
    EXPECT_EQ(status(c.enabled, c.status).label, c.label);
  }
  EXPECT_EQ(clientsLabel(false, 3), "No clients");
  EXPECT_EQ(clientsLabel(true, 0), "No clients yet");
  EXPECT_EQ(clientsLabel(true, 1), "1 client connected");
  EXPECT_EQ(clientsLabel(true, 3), "3 clients connected");
  EXPECT_EQ(serverURL(4747), "http://127.0.0.1:4747/mcp");
  const QChar b(0x2022);
  EXPECT_EQ(maskedToken("abcde"), QString(8, b));
  EXPECT_EQ(maskedToken(QString(12, 'x')), QString(12, b));
  EXPECT_EQ(maskedToken(QString(16, 'x')), QString(16, b));
  EXPECT_EQ(maskedToken("0123456789abcdefg"), "01234567" + QString(12, b) + "bcdefg");
  EXPECT_EQ(maskedToken(QString(64, 'a')).size(), 26);
}

class MCPSettingsPage : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    model->settingsService().mcpPort.set(probe.serverPort());
    probe.close();
    KitTiming::setClock(clock.get());
  }
  void TearDown() override {
    model->service<ModelMCP>().stopMCPServer();
    KitTiming::setClock(nullptr);
    ModelTest::ModelFixture::TearDown();
  }
  void settle() { executor.runUntilIdle(); }
};

TEST_F(MCPSettingsPage, TheTokenShowsMaskedUntilRevealAndCopyTakesItWhole) {
  MCPSettingsView page(*model);
  const QString token = model->service<ModelMCP>().mcpToken();
  EXPECT_EQ(secrets->read("mcp:token"), token);
  EXPECT_EQ(page.tokenLabel()->text(), maskedToken(token));
  EXPECT_FALSE(page.snippetLabel()->text().contains(token));
  EXPECT_TRUE(page.snippetLabel()->text().contains(maskedToken(token)));
  EXPECT_TRUE(page.snippetLabel()->text().startsWith("claude mcp add --transport http wendrift http://127.0.0.1:"));

  page.copyButton()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), model->service<ModelMCP>().mcpCLICommand());
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(token));
  EXPECT_EQ(page.copyButton()->text(), "Copied");
  clock->advance(MCPSettingsView::kCopiedFor);
  settle();
  EXPECT_EQ(page.copyButton()->text(), "Copy");
  page.copyButton()->click();
  page.clientButton(MCPSettingsView::ClientTab::other)->click();
  EXPECT_EQ(page.copyButton()->text(), "Copy");
  EXPECT_TRUE(page.snippetLabel()->text().startsWith("{\n  \"wendrift\""));

  page.revealButton()->click();
  EXPECT_EQ(page.tokenLabel()->text(), token);
  EXPECT_TRUE(page.snippetLabel()->text().contains(token));
  EXPECT_EQ(page.revealButton()->text(), "Hide");
}

TEST_F(MCPSettingsPage, TheSwitchRunsTheServerAndTheStripSaysSo) {
  MCPSettingsView page(*model);
  EXPECT_EQ(page.statusLabel()->text(), "Stopped");
  EXPECT_EQ(page.clientsLabel()->text(), "No clients");
  page.enableSwitch()->click();
  settle();
  EXPECT_TRUE(model->settingsService().mcpEnabled.get());
  EXPECT_EQ(page.statusLabel()->text(), "Running");
  EXPECT_EQ(page.clientsLabel()->text(), "No clients yet");
  model->assistantToolsService().mcpSessions.set({"mcp:a"});
  settle();
  EXPECT_EQ(page.clientsLabel()->text(), "1 client connected");
  page.enableSwitch()->click();
  settle();
  EXPECT_EQ(page.statusLabel()->text(), "Stopped");
  EXPECT_FALSE(model->service<ModelMCP>().server());
}

TEST_F(MCPSettingsPage, RegeneratingAsksFirstAndAFailedStoreChangesNothing) {
  MCPSettingsView page(*model);
  const QString token = model->service<ModelMCP>().mcpToken();
  page.show();
  page.regenerateButton()->click();
  EXPECT_TRUE(page.confirmation()->isVisible());
  page.cancelRegenerateButton()->click();
  EXPECT_FALSE(page.confirmation()->isVisible());
  EXPECT_EQ(model->service<ModelMCP>().mcpToken(), token);

  secrets->setFailWrites(true);
  page.regenerateButton()->click();
  page.confirmRegenerateButton()->click();
  EXPECT_EQ(model->service<ModelMCP>().mcpToken(), token);
  EXPECT_TRUE(page.tokenProblemLabel()->isVisible());
  EXPECT_TRUE(page.tokenProblemLabel()->text().contains("old token still works"));

  secrets->setFailWrites(false);
  page.revealButton()->click();
  page.regenerateButton()->click();
  page.confirmRegenerateButton()->click();
  const QString next = model->service<ModelMCP>().mcpToken();
  EXPECT_NE(next, token);
  EXPECT_EQ(secrets->read("mcp:token"), next);
  EXPECT_EQ(page.tokenLabel()->text(), maskedToken(next));
  EXPECT_FALSE(page.tokenProblemLabel()->isVisible());
}

TEST_F(MCPSettingsPage, ItsTextsTakeTheThemeFromTheStart) {
  ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("space")));
  MCPSettingsView page(*model);
  QLabel* title = nullptr;
  for (QLabel* label : page.findChildren<QLabel*>())
    if (label->text() == QStringLiteral("MCP server")) title = label;
  ASSERT_NE(title, nullptr);
  const Palette& palette = ThemeHolder::shared().palette.get();
  EXPECT_EQ(title->palette().color(QPalette::WindowText), palette.textHi);
  EXPECT_EQ(title->font().weight(), QFont::DemiBold);
  QLabel* url = nullptr;
  for (QLabel* label : page.findChildren<QLabel*>())
    if (label->text() == serverURL(model->settingsService().mcpPort.get())) url = label;
  ASSERT_NE(url, nullptr);
  // The three mono texts of the page, as it first shows.
  struct MonoCase {
    const char* name;
    QLabel* label;
    double size;
    QColor colour;
  };
  for (const MonoCase& c : {MonoCase{"url", url, 12, palette.textMuted2},
                            MonoCase{"snippet", page.snippetLabel(), 12, palette.textBody},
                            MonoCase{"token", page.tokenLabel(), 13, palette.textBody}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.label->palette().color(QPalette::WindowText), c.colour);
    EXPECT_EQ(c.label->font(), ThemeHolder::shared().monoFont(c.size));
  }
  // The chip buttons too.
  EXPECT_EQ(page.copyButton()->font().weight(), QFont::Medium);
  EXPECT_DOUBLE_EQ(page.copyButton()->font().pointSizeF(), systemFont(11.5, QFont::Medium).pointSizeF());
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}

TEST_F(MCPSettingsPage, Screenshots) {
  installOverlayScrollers();
  model->service<ModelMCP>().setMCPEnabled(true);
  model->assistantToolsService().mcpSessions.set({"mcp:a", "mcp:b"});
  MCPSettingsView page(*model);
  settle();
  KitTest::shootInEveryPalette(page, "mcp-settings", QSize(720, 820));
}

}  // namespace
}  // namespace Wendrift
