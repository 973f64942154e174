#include "records/ActivityEvent.h"

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {
constexpr std::array<const char*, 6> kEventTypeWords = {"sessionStarted", "queryQueued", "queryStarted",
                                                        "queryCompleted", "queryFailed", "sessionCompleted"};
}  // namespace

QString rawValue(ActivityEventType type) {
  return WendriftKit::enumWord(kEventTypeWords, type);
}

std::optional<ActivityEventType> activityEventTypeFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<ActivityEventType>(kEventTypeWords, text);
}

}  // namespace Wendrift
