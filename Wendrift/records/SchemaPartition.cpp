#include "records/SchemaPartition.h"

namespace Wendrift {

bool SchemaPartition::operator==(const SchemaPartition& other) const {
  return name == other.name && bound == other.bound && rowCount == other.rowCount && size == other.size &&
         subStrategy == other.subStrategy && localIndexes == other.localIndexes && children == other.children;
}

}  // namespace Wendrift
