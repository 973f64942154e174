#include "mcp/QuotedTableList.h"

namespace Wendrift {

QString quotedTableList(const QStringList& tables) {
  QStringList quoted;
  for (const QString& name : tables) quoted.append(QStringLiteral("“") + name + QStringLiteral("”"));
  return quoted.join(QStringLiteral(", "));
}

}  // namespace Wendrift
