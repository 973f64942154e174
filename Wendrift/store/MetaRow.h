#pragma once

#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of table "meta": an application setting, or an entry that belongs to an object (a key
// made of a prefix ending in a colon and the object's id), with its value as text. The primary key
// `key` has no conflict clause, so inserting a stored key fails; saving replaces its value.
struct MetaRow {
#define WENDRIFT_META_ROW_FIELDS(FIELD) \
  FIELD(key, QString)                   \
  FIELD(value, QString)
  WENDRIFT_RECORD(MetaRow, "meta", WENDRIFT_META_ROW_FIELDS)
#undef WENDRIFT_META_ROW_FIELDS
  static constexpr std::array<std::string_view, 1> primaryKey{"key"};
};

}  // namespace Wendrift
