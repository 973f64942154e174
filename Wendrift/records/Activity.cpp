#include "records/Activity.h"

#include <WendriftKit/EnumWords.h>

namespace Wendrift::Activity {

namespace {
constexpr std::array<const char*, 7> kOriginWords = {"user",        "ai",     "approved", "mcp",
                                                     "mcpApproved", "params", "system"};
}  // namespace

QString rawValue(Origin origin) {
  return WendriftKit::enumWord(kOriginWords, origin);
}

std::optional<Origin> originFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<Origin>(kOriginWords, text);
}

}  // namespace Wendrift::Activity
