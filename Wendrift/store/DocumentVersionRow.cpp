#include "store/DocumentVersionRow.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

DocumentVersionRow DocumentVersionRow::make(const DocumentVersion& version, const QString& tabID) {
  DocumentVersionRow row;
  row.id = version.id;
  row.tabID = tabID;
  row.number = version.number;
  row.message = WendriftKit::clippedToUTF16Count(kMessageLimit, version.message);
  row.createdAt = secondsSince1970(version.createdAt);
  row.additions = version.additions;
  row.deletions = version.deletions;
  row.cellsJSON = VersionCell::encodeList(version.cells);
  row.parametersJSON = VersionParameter::encodeList(version.parameters);
  return row;
}

DocumentVersion DocumentVersionRow::version() const {
  DocumentVersion version;
  version.id = id;
  version.number = number;
  version.message = message;
  version.createdAt = dateFromSecondsSince1970(createdAt);
  auto cells = VersionCell::decodeList(cellsJSON);
  auto parameters = VersionParameter::decodeList(parametersJSON);
  version.unreadable = !cells || !parameters;
  version.cells = std::move(cells).value_or(QList<VersionCell>{});
  version.parameters = std::move(parameters).value_or(QList<VersionParameter>{});
  version.additions = additions;
  version.deletions = deletions;
  return version;
}

}  // namespace Wendrift
