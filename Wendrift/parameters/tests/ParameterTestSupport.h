#pragma once

#include "records/DocumentParameter.h"

namespace Wendrift::ParameterTest {

// A parameter named `name` (id name + "-id") with the given zone setting and date binding.
inline DocumentParameter param(const char* name, ParamType type, QString zone = "UTC",
                               ParamConfig::DateBindMode mode = ParamConfig::DateBindMode::timestamptz) {
  DocumentParameter p{QString::fromLatin1(name) + "-id", QString::fromLatin1(name), type, {}, {}};
  p.config.timeZone = std::move(zone);
  p.config.dateBindMode = mode;
  return p;
}

}  // namespace Wendrift::ParameterTest
