#pragma once
#include <string>

#include "WendriftSQL/SQLCompletionKind.h"

namespace WendriftSQL {

// One suggestion of the completion list. Plain value; any thread.
struct SQLCompletionItem {
  // Shown in the list; the typed word is matched against it.
  std::u16string label;
  // Replaces SQLCompletionResult::replaceRangeUTF16 when the item is picked.
  std::u16string insertText;
  // Secondary text beside the label ("keyword", "table", a signature, …).
  std::u16string detail;
  SQLCompletionKind kind = SQLCompletionKind::keyword;

  // Stable identity for list views: kind case name, U+001F, label, U+001F, insert text. The
  // detail is not part of it, so items differing only in detail share an id.
  std::u16string id() const;

  friend bool operator==(const SQLCompletionItem&, const SQLCompletionItem&) = default;
};

}  // namespace WendriftSQL
