#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <WendriftSQL/SQLFormatter.h>

#include "assistant/views/MCPApprovalModal.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "ui/KitTiming.h"
#include "ui/tests/KitTestSupport.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {
namespace {

TEST(MCPApprovalTexts, SingularAndPluralAndTheConnectionLabel) {
  EXPECT_EQ(mcpApprovalSubtitle("Prod", {"orders"}), QString::fromUtf8("Connection \u201cProd\u201d \u2014 table \u201corders\u201d"));
  EXPECT_EQ(mcpApprovalSubtitle("Prod", {"a", "b"}),
            QString::fromUtf8("Connection \u201cProd\u201d \u2014 tables \u201ca\u201d, \u201cb\u201d"));
  EXPECT_EQ(mcpApprovalNote(1), QString::fromUtf8("Read-only enforcement, row caps, and your other permissions still "
                                                  "apply \u2014 this only unlocks the listed table."));
  EXPECT_TRUE(mcpApprovalNote(2).endsWith("listed tables."));
  const QList<Connection> saved{ModelTest::connection("c1")};
  EXPECT_EQ(mcpApprovalConnectionLabel(saved, "c1"), "Conn c1");
  EXPECT_EQ(mcpApprovalConnectionLabel(saved, "gone"), "gone");
}

class MCPApprovalModalView : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    makeModel();
    model->connectionsService().connections.set({ModelTest::connection("c1")});
    KitTiming::setClock(clock.get());
  }
  void TearDown() override {
    KitTiming::setClock(nullptr);
    ModelTest::ModelFixture::TearDown();
  }
};

TEST_F(MCPApprovalModalView, ButtonsDecideAndCloseTheCloseButtonOnlyCloses) {
  struct Case {
    const char* button;
    std::optional<MCPApprovalDecision> decision;
  };
  for (const Case& c : std::vector<Case>{{"deny", MCPApprovalDecision::deny},
                                         {"once", MCPApprovalDecision::allowOnce},
                                         {"always", MCPApprovalDecision::alwaysAllow},
                                         {"close", std::nullopt}}) {
    SCOPED_TRACE(c.button);
    const auto request = model->approvalsService().requestMCPApproval(
        "select * from zeta join alpha using (id)", {"zeta", "alpha"}, "c1", "s");
    const auto waiting = model->approvalsService().awaitMCPApproval(request.id, std::chrono::seconds(45));
    int closes = 0;
    MCPApprovalModal modal(*model, model->approvalsService().mcpApprovalPrompt->value(), [&] { ++closes; });
    EXPECT_EQ(modal.subtitleLabel()->text(),
              QString::fromUtf8("Connection \u201cConn c1\u201d \u2014 tables \u201calpha\u201d, \u201czeta\u201d"));
    QAbstractButton* pressed = std::string(c.button) == "deny"     ? modal.denyButton()
                               : std::string(c.button) == "once"   ? modal.allowOnceButton()
                               : std::string(c.button) == "always" ? modal.alwaysAllowButton()
                                                                    : modal.closeButton();
    clock->advance(MCPApprovalModal::kClickGuard);
    pressed->click();
    executor.runUntilIdle();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(model->approvalsService().pendingMCPApprovals->contains(request.id), !c.decision);
    if (c.decision) {
      ASSERT_TRUE(waiting.isDone());
      EXPECT_EQ(waiting.result(), c.decision);
      EXPECT_FALSE(model->approvalsService().mcpApprovalPrompt.get());
    } else {
      EXPECT_FALSE(waiting.isDone());
      model->approvalsService().resolveMCPApproval(request.id, MCPApprovalDecision::deny);
      executor.runUntilIdle();
    }
  }
  EXPECT_EQ(model->permissionsByConnection->value("c1").tables.value("alpha").level, ToolPermission::automatic);
}

TEST_F(MCPApprovalModalView, ItsButtonsAndLinesWearTheThemeFromTheStart) {
  ThemeHolder::shared().applyPalette(Palette::forID(QStringLiteral("space")));
  const auto request = model->approvalsService().requestMCPApproval("select 1 from alpha", {"alpha"}, "c1", "s");
  MCPApprovalModal modal(*model, model->approvalsService().mcpApprovalPrompt->value(), [] {});
  struct ButtonCase {
    const char* name;
    QAbstractButton* button;
    QFont::Weight weight;
  };
  for (const ButtonCase& c : {ButtonCase{"deny", modal.denyButton(), QFont::Medium},
                              ButtonCase{"once", modal.allowOnceButton(), QFont::DemiBold},
                              ButtonCase{"always", modal.alwaysAllowButton(), QFont::DemiBold}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.button->font().weight(), c.weight);
    EXPECT_DOUBLE_EQ(c.button->font().pointSizeF(), systemFont(12, c.weight).pointSizeF());
  }
  EXPECT_EQ(modal.subtitleLabel()->palette().color(QPalette::WindowText), ThemeHolder::shared().palette->textMuted2);
  EXPECT_DOUBLE_EQ(modal.subtitleLabel()->font().pointSizeF(), systemFont(11).pointSizeF());
  model->approvalsService().resolveMCPApproval(request.id, MCPApprovalDecision::deny);
  executor.runUntilIdle();
  ThemeHolder::shared().applyPalette(Palette::defaultPalette());
}

TEST_F(MCPApprovalModalView, ButtonsTakeNoClickUntilTheShownApprovalHasStood) {
  const auto first = model->approvalsService().requestMCPApproval("select 1", {"a"}, "c1", "s");
  // A newer request replaces the shown approval under the pointer: its modal is new.
  clock->advance(std::chrono::seconds(3));
  const auto second = model->approvalsService().requestMCPApproval("select 2", {"b"}, "c1", "s");
  int closes = 0;
  MCPApprovalModal modal(*model, model->approvalsService().mcpApprovalPrompt->value(), [&] { ++closes; });
  clock->advance(MCPApprovalModal::kClickGuard - std::chrono::milliseconds(1));
  modal.allowOnceButton()->click();
  modal.alwaysAllowButton()->click();
  executor.runUntilIdle();
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(model->approvalsService().pendingMCPApprovals->contains(second.id));
  clock->advance(std::chrono::milliseconds(1));
  modal.denyButton()->click();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(model->approvalsService().pendingMCPApprovals->contains(second.id));
  EXPECT_TRUE(model->approvalsService().pendingMCPApprovals->contains(first.id));
}

TEST(MCPApprovalQueryText, FormattedOnlyWhenTheStatementStaysTheSameAndControlsShow) {
  // Keywords may change case; the statement's tokens may not.
  const QString plain = "select a from t where b = 1";
  EXPECT_EQ(mcpApprovalQueryText(plain),
            QString::fromStdU16String(WendriftSQL::SQLFormatter::format(plain.toStdU16String())));
  // A right-to-left override makes the text read otherwise than it runs: shown as a code, as sent.
  const QString hidden = QStringLiteral("select 1 -- ") + QChar(0x202E) + QStringLiteral("; drop table t");
  const QString shown = mcpApprovalQueryText(hidden);
  EXPECT_TRUE(shown.contains("<U+202E>")) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QChar(0x202E)));
  const QString bell = QStringLiteral("select 'a") + QChar(7) + QStringLiteral("b'");
  EXPECT_TRUE(mcpApprovalQueryText(bell).contains("<U+0007>"));
}

TEST_F(MCPApprovalModalView, Screenshots) {
  installOverlayScrollers();
  const auto request = model->approvalsService().requestMCPApproval(
      "select o.id, c.name, sum(o.total) from orders o join customers c on c.id = o.customer_id where "
      "o.placed_at > "
      "now() - interval '30 days' group by 1, 2 order by 3 desc limit 50",
      {"orders", "customers"}, "c1", "s");
  MCPApprovalModal modal(*model, model->approvalsService().mcpApprovalPrompt->value(), [] {});
  KitTest::shootInEveryPalette(modal, "mcp-approval-modal", QSize(600, 520));
  const auto single =
      model->approvalsService().requestMCPApproval("select * from orders", {"orders"}, "gone", "s");
  MCPApprovalModal one(*model, model->approvalsService().mcpApprovalPrompt->value(), [] {});
  KitTest::shootInEveryPalette(one, "mcp-approval-modal-one", QSize(600, 420));
}

}  // namespace
}  // namespace Wendrift
