#pragma once

#include <QString>

namespace Wendrift {

// Who called an assistant tool: the tab the chat belongs to, the chat (for an outside agent, its
// MCP session id) and the call's id.
struct ToolContext {
  QString tabID;
  QString chatID;
  QString toolCallID;
  bool operator==(const ToolContext&) const = default;
};

}  // namespace Wendrift
