#include "WendriftSQL/SQLCompletionItem.h"

namespace WendriftSQL {

std::u16string_view caseName(SQLCompletionKind kind) {
  switch (kind) {
    case SQLCompletionKind::keyword: return u"keyword";
    case SQLCompletionKind::function: return u"function";
    case SQLCompletionKind::table: return u"table";
    case SQLCompletionKind::alias: return u"alias";
    case SQLCompletionKind::column: return u"column";
    case SQLCompletionKind::joinCondition: return u"joinCondition";
    case SQLCompletionKind::parameter: return u"parameter";
  }
  return u"keyword";
}

std::u16string SQLCompletionItem::id() const {
  const std::u16string_view kindName = caseName(kind);
  std::u16string out;
  out.reserve(kindName.size() + label.size() + insertText.size() + 2);
  out.append(kindName).append(1, u'\x1F').append(label).append(1, u'\x1F').append(insertText);
  return out;
}

}  // namespace WendriftSQL
