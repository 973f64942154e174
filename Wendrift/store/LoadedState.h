#pragma once
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "database/Connection.h"
#include "documents/NotebookCell.h"
#include "model/SessionTab.h"
#include "model/TrashedConnection.h"
#include "model/TrashedProfile.h"
#include "model/TrashedTab.h"
#include "parameters/DocumentParameter.h"
#include "sidebar/Profile.h"

namespace Wendrift {

// Everything the launch load reads from the local store in one pass. A plain value that owns its
// contents; built on the store executor, handed to the main thread.
struct LoadedState {
  QList<Profile> profiles;              // not trashed, in stored order
  QString activeProfileID;              // meta "activeProfileID", else the first profile, else ""
  QHash<QString, QList<SessionTab>> tabsByProfile;  // live document tabs of live profiles
  QHash<QString, QString> activeTabByProfile;       // every live profile: its active tab or ""
  QList<Connection> connections;        // not trashed, in stored order
  std::optional<QString> appDefaultConnectionID;
  QHash<QString, QDateTime> schemaRefreshTimes;
  QHash<QString, std::int64_t> messageCountsByChat;  // empty when deferring
  QHash<QString, QString> meta;         // every meta row
  QHash<QString, QList<NotebookCell>> notebookCellsByTab;  // empty sources; empty when deferring
  QHash<QString, QString> notebookSetupByTab;        // non-empty setups of every tab row
  QHash<QString, QList<DocumentParameter>> parametersByTab;  // documents with parameters
  QList<TrashedTab> trashedTabs;        // newest deletion first
  QList<TrashedProfile> trashedProfiles;
  QList<TrashedConnection> trashedConnections;
};

// What the deferred second phase reads.
struct StoreDeferred {
  QHash<QString, QList<NotebookCell>> notebookCellsByTab;  // every stored document, empty sources
  QHash<QString, std::int64_t> nextOrdinalByTab;
  QHash<QString, std::int64_t> messageCountsByChat;
};

}  // namespace Wendrift
