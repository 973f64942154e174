#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace WendriftAI {

// A tool's parameter schema in the strict form every provider is offered: each object schema
// lists all its properties as required (the optional ones accept null instead) and admits no
// others. Text that is not JSON is an empty object. Each distinct text is rewritten once per
// process, under one lock; any thread.
nlohmann::json normalizedToolSchema(const QString& schema);

// The rewrite itself, uncached.
nlohmann::json normalizeSchemaValue(nlohmann::json value);

}  // namespace WendriftAI
