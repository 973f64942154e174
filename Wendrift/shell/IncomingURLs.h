#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace Wendrift {

// Where a "wendrift:" URL handed to the application goes, by its host.
enum class IncomingURLRoute { mcpApproval, auth, ignored };
IncomingURLRoute incomingURLRoute(const QUrl& url);

// The receivers of routed URLs: the MCP approval flow and the sign-in callback (the shell sets
// both). A receiver left empty drops its URL.
struct IncomingURLHandlers {
  std::function<void(const QUrl&)> handleApprovalURL;
  std::function<void(const QUrl&)> handleAuthCallback;
};

// Hands `url` to its receiver; returns the route taken.
IncomingURLRoute routeIncomingURL(const QUrl& url, const IncomingURLHandlers& handlers);

}  // namespace Wendrift
