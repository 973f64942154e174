#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "assistant/ApprovalsService.h"
#include "assistant/AssistantToolsService.h"
#include "model/tests/ServerTabFixture.h"

namespace Wendrift::ModelTest {

// A model on the test server that sends statements down the assistant's read-only road, from a
// chat or from an outside agent's session, and answers the approval the road asks for.
class RoadAttemptFixture : public ServerTabFixture {
 protected:
  struct Outcome {
    QString kind;  // refused, error, ran, asked, allowed
    QStringList asked;
    QString reply;
    // The kind, with the names the approval asked for.
    QString got() const { return asked.isEmpty() ? kind : kind + u':' + asked.join(u'|'); }
  };

  // Runs `sql` as call `call` of chat `chat` (an outside agent's session when `mcp`), allowing
  // or denying what the road asks.
  Outcome attemptRoad(const QString& sql, const QString& chat, const QString& call, bool mcp, bool allow) {
    if (mcp) model->assistantToolsService().mcpSessions.set({chat});
    auto task = model->assistantToolsService().runAdHocQuery(sql, ToolContext{tab, chat, call});
    Outcome out;
    auto& approvals = model->approvalsService();
    const auto pendingMCP = [&]() -> std::optional<MCPApproval> {
      for (const MCPApproval& approval : approvals.pendingMCPApprovals->values())
        if (approval.sessionID == chat) return approval;
      return std::nullopt;
    };
    EXPECT_TRUE(executor.runUntil(
        [&] { return task.isDone() || (mcp ? pendingMCP().has_value() : approvals.pendingApproval(chat, call).has_value()); },
        std::chrono::seconds(120)));
    if (!task.isDone()) {
      if (mcp) {
        const MCPApproval approval = *pendingMCP();
        out.asked = approval.askTables;
        approvals.resolveMCPApproval(approval.id, allow ? MCPApprovalDecision::allowOnce : MCPApprovalDecision::deny);
      } else {
        out.asked = approvals.pendingApproval(chat, call)->askTables;
        approvals.resolveApproval(chat, call, allow ? ApprovalDecision::allow : ApprovalDecision::deny);
      }
    }
    out.reply = wait(task);
    if (out.reply.startsWith("The user denied access to ")) out.kind = "asked";
    else if (out.reply.startsWith("The query: ")) out.kind = out.asked.isEmpty() ? "ran" : "allowed";
    else if (out.reply.startsWith("The query error: ")) out.kind = "error";
    else out.kind = "refused";
    return out;
  }
};

}  // namespace Wendrift::ModelTest
