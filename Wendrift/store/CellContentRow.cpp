#include "store/CellContentRow.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

CellContentRow CellContentRow::make(const QString& cellID, const QString& documentID, const QString& source) {
  return CellContentRow{cellID, documentID, WendriftKit::clippedToUTF16Count(kSourceLimit, source)};
}

}  // namespace Wendrift
