#pragma once

#include <nlohmann/json.hpp>

#include "records/ParamConfig.h"

// The JSON form of ParamConfig, for the writers and readers of documents and versions. Kept out
// of ParamConfig.h so that the JSON library stays out of widely included headers.
namespace Wendrift {

// One object keyed by the field names, in field order. `minValue`, `maxValue` and `step` are
// written only when present, and a number that is not finite as null (JSON has no such numbers),
// so encoding never fails.
nlohmann::ordered_json paramConfigJSON(const ParamConfig& config);

// Reads the object leniently: a missing key or null takes its default and unknown keys are
// ignored. Returns none when `json` is not an object, a key holds another JSON type, or an
// enumeration text is not one of its words.
std::optional<ParamConfig> paramConfigFromJSON(const nlohmann::json& json);

}  // namespace Wendrift
