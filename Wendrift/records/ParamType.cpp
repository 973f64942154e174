#include "records/ParamType.h"

#include <array>

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {
constexpr std::array<const char*, 7> kParamTypeWords = {"text",        "number",    "boolean", "singleSelect",
                                                        "multiSelect", "dateRange", "datetime"};
}  // namespace

QString rawValue(ParamType type) {
  return WendriftKit::enumWord(kParamTypeWords, type);
}

std::optional<ParamType> paramTypeFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<ParamType>(kParamTypeWords, text);
}

}  // namespace Wendrift
