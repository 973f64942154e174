#pragma once
#include <vector>

#include "WendriftSQL/SQLSchemaFunction.h"
#include "WendriftSQL/SQLSchemaTable.h"

namespace WendriftSQL {

// The schema snapshot handed to SQLCompletionEngine::complete. Plain value; equality compares
// both lists element by element, in order.
struct SQLSchema {
  // In the order the caller supplies.
  std::vector<SQLSchemaTable> tables;
  // In the order the caller supplies; overloads share a name.
  std::vector<SQLSchemaFunction> functions;

  // A shared schema with both lists empty, created once on first use; valid for the whole
  // process and safe to read from any thread.
  static const SQLSchema& empty();

  friend bool operator==(const SQLSchema&, const SQLSchema&) = default;
};

}  // namespace WendriftSQL
