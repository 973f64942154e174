#pragma once
#include <optional>
#include <string>
#include <vector>

#include "WendriftSQL/SQLCompletionContext.h"
#include "WendriftSQL/SQLRange.h"
#include "WendriftSQL/SQLRelation.h"

namespace WendriftSQL {

// What SQLStatementAnalyzer::analyze found at a cursor. Plain value.
struct SQLStatementAnalysis {
  SQLCompletionContext context;
  // The tables the statement reads, in order of appearance.
  std::vector<SQLRelation> relations;
  // The relation a join condition is to be written for.
  std::optional<SQLRelation> joinTarget;
  // The lower-cased name before a dot directly in front of the typed word.
  std::optional<std::u16string> qualifier;
  // Absolute range from the start of the typed word to the cursor (empty at the cursor when no
  // word is typed; 0..0 when the cursor is inside a comment or string).
  SQLRange wordRange;
  // The part of the identifier under the cursor that lies before the cursor.
  std::u16string word;

  friend bool operator==(const SQLStatementAnalysis&, const SQLStatementAnalysis&) = default;
};

}  // namespace WendriftSQL
