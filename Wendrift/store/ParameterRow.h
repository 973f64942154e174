#pragma once

#include "records/DocumentParameter.h"
#include "store/RowCodingParts.h"

namespace Wendrift {

// One row of the legacy table "parameter", which only stores written by an earlier release hold.
// It is read once, ordered by `position` then `id`, by the migration that moves parameters into
// documents; nothing writes it and this schema never creates it. Every field is required.
struct ParameterRow {
#define WENDRIFT_PARAMETER_ROW_FIELDS(FIELD) \
  FIELD(tabID, QString)                      \
  FIELD(name, QString)                       \
  FIELD(type, QString)                       \
  FIELD(position, std::int64_t)              \
  FIELD(defaultJSON, QString)                \
  FIELD(configJSON, QString)
  WENDRIFT_BUILDER_TABLE(ParameterRow, "parameter", WENDRIFT_PARAMETER_ROW_FIELDS)
#undef WENDRIFT_PARAMETER_ROW_FIELDS

  // The parameter the row holds (`position` dropped): an unknown type word gives a text
  // parameter, a `defaultJSON` that is not an array of strings an empty list, and a `configJSON`
  // that does not decode the default configuration (one bad key discards the others too).
  DocumentParameter parameter() const;
};

}  // namespace Wendrift
