#include "records/Activity.h"

#include <WendriftKit/EnumWords.h>

namespace Wendrift::Activity {

namespace {
constexpr std::array<const char*, 7> kOriginWords = {"user",        "ai",     "approved", "mcp",
                                                     "mcpApproved", "params", "system"};
constexpr std::array<const char*, 7> kStatusWords = {"queued",   "running",          "completed", "failed",
                                                     "canceled", "awaitingApproval", "didNotRun"};
}  // namespace

QString rawValue(Status status) {
  return WendriftKit::enumWord(kStatusWords, status);
}

bool isAgent(Origin origin) {
  return origin == Origin::ai || origin == Origin::approved || origin == Origin::mcp || origin == Origin::mcpApproved;
}

QString rawValue(Origin origin) {
  return WendriftKit::enumWord(kOriginWords, origin);
}

std::optional<Origin> originFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<Origin>(kOriginWords, text);
}

}  // namespace Wendrift::Activity
