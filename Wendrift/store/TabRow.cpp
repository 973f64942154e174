#include "store/TabRow.h"

#include <WendriftKit/TextUtilities.h>

namespace Wendrift {

TabRow TabRow::make(const SessionTab& tab, const QString& profileID, std::int64_t position,
                    const QString& notebookSetup, std::optional<double> deletedAt) {
  TabRow row;
  row.id = tab.id;
  row.profileID = profileID;
  row.kind = rawValue(tab.kind);
  row.title = WendriftKit::clippedToUTF16Count(kTitleLimit, tab.title);
  row.connectionName = tab.connectionName;
  row.position = position;
  row.assistantOpen = tab.assistantOpen;
  row.notebookSetup = WendriftKit::clippedToUTF16Count(kNotebookSetupLimit, notebookSetup);
  row.deletedAt = deletedAt;
  return row;
}

std::optional<SessionTab> TabRow::tab() const {
  const auto tabKind = tabKindFromRawValue(kind);
  if (!tabKind) return std::nullopt;
  return SessionTab{id, *tabKind, title, connectionName, assistantOpen};
}

}  // namespace Wendrift
