#include "results/DuckTypes.h"

namespace Wendrift {

QString DuckColumnType::sqlName() const {
  switch (kind) {
    case Kind::boolean:
      return QStringLiteral("BOOLEAN");
    case Kind::bigint:
      return QStringLiteral("BIGINT");
    case Kind::floatReal:
      return QStringLiteral("FLOAT");
    case Kind::doublePrecision:
      return QStringLiteral("DOUBLE");
    case Kind::decimal:
      return QStringLiteral("DECIMAL(%1,%2)").arg(precision).arg(scale);
    case Kind::varchar:
      break;
  }
  return QStringLiteral("VARCHAR");
}

bool DuckValue::isNull() const {
  return std::visit([](const auto& p) { return !p.value.has_value(); }, payload);
}

}  // namespace Wendrift
