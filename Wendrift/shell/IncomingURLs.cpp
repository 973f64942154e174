#include "shell/IncomingURLs.h"

namespace Wendrift {

IncomingURLRoute incomingURLRoute(const QUrl& url) {
  if (!url.isValid() || url.scheme().compare(QStringLiteral("wendrift"), Qt::CaseInsensitive) != 0) {
    return IncomingURLRoute::ignored;
  }
  const QString host = url.host().toLower();
  if (host == QLatin1String("mcp-approval")) return IncomingURLRoute::mcpApproval;
  if (host == QLatin1String("auth")) return IncomingURLRoute::auth;
  return IncomingURLRoute::ignored;
}

IncomingURLRoute routeIncomingURL(const QUrl& url, const IncomingURLHandlers& handlers) {
  const auto route = incomingURLRoute(url);
  switch (route) {
    case IncomingURLRoute::mcpApproval:
      if (handlers.handleApprovalURL) handlers.handleApprovalURL(url);
      break;
    case IncomingURLRoute::auth:
      if (handlers.handleAuthCallback) handlers.handleAuthCallback(url);
      break;
    case IncomingURLRoute::ignored: break;
  }
  return route;
}

}  // namespace Wendrift
