#pragma once

#include <QHash>
#include <QProcess>

#include <functional>

#include <nlohmann/json.hpp>

#include "assistant/ApprovalsService.h"
#include "mcp/tests/MCPTestClient.h"
#include "model/ModelMCP.h"
#include "model/AppModel.h"

namespace Wendrift::MCPTest {

// Runs the official MCP client (sdk-client.mjs under node) in `mode` against the model's running
// server; each printed step by name. While it runs, `onApproval` sees every pending approval.
inline QHash<QString, nlohmann::json> runSDKClient(WendriftKit::ManualExecutor& executor, AppModel& model,
                                                  const QString& mode, const QString& token,
                                                  const QString& connection,
                                                  const std::function<void(const MCPApproval&)>& onApproval) {
  QProcess node;
  node.setProgram("node");
  node.setArguments({QStringLiteral(WENDRIFT_SOURCE_DIR) + "/Wendrift/mcp/tests/sdk-client.mjs",
                     "http://127.0.0.1:" + QString::number(model.service<ModelMCP>().server()->port()) + "/mcp",
                     token, mode, connection});
  node.start();
  EXPECT_TRUE(node.waitForStarted());
  EXPECT_TRUE(pumpUntil(
      executor,
      [&] {
        for (const MCPApproval& approval : model.approvalsService().pendingMCPApprovals->values()) onApproval(approval);
        return node.state() == QProcess::NotRunning;
      },
      120000));
  QHash<QString, nlohmann::json> steps;
  for (const QByteArray& line : node.readAllStandardOutput().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const nlohmann::json step = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (step.is_object()) steps.insert(QString::fromStdString(step["step"].get<std::string>()), step);
  }
  if (steps.isEmpty()) ADD_FAILURE() << node.readAllStandardError().toStdString();
  return steps;
}

}  // namespace Wendrift::MCPTest
