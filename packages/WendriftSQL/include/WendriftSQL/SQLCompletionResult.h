#pragma once
#include <vector>

#include "WendriftSQL/SQLCompletionItem.h"
#include "WendriftSQL/SQLRange.h"

namespace WendriftSQL {

// The answer to one completion request. Plain value.
struct SQLCompletionResult {
  // Best first.
  std::vector<SQLCompletionItem> items;
  // The span of the editor text, in UTF-16 code units, that a picked item's insertText
  // replaces: the word typed at the cursor, or an empty range at the cursor.
  SQLRange replaceRangeUTF16;

  friend bool operator==(const SQLCompletionResult&, const SQLCompletionResult&) = default;
};

}  // namespace WendriftSQL
