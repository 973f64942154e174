#include "records/ParamConfig.h"

#include <WendriftKit/TimeZoneRules.h>

namespace Wendrift {

QTimeZone ParamConfig::resolvedTimeZone() const { return WendriftKit::resolveTimeZone(timeZone); }

QString ParamConfig::sqlTimeZoneIdentifier() const { return WendriftKit::sqlTimeZoneIdentifier(timeZone); }

}  // namespace Wendrift
