#include "WendriftSQL/SQLSchema.h"

namespace WendriftSQL {

const SQLSchema& SQLSchema::empty() {
  static const SQLSchema schema;
  return schema;
}

}  // namespace WendriftSQL
