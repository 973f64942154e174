#include "store/DocumentRow.h"

namespace Wendrift {

DocumentRow DocumentRow::make(const QString& tabID, const DocumentStructure& structure) {
  return DocumentRow{tabID, structure.jsonString()};
}

DocumentStructure DocumentRow::structure() const {
  return DocumentStructure::fromJSON(structureJSON).value_or(DocumentStructure{});
}

}  // namespace Wendrift
