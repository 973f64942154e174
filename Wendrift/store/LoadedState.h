#pragma once
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include <WendriftAI/Chat.h>
#include <WendriftAI/ChatMessage.h>

#include "records/ActivityEvent.h"
#include "records/Connection.h"
#include "records/DocumentVersion.h"
#include "records/NotebookCell.h"
#include "records/ConnectionPermissions.h"
#include "records/SessionTab.h"
#include "records/TrashedConnection.h"
#include "records/TrashedProfile.h"
#include "records/TrashedTab.h"
#include "records/AppNotification.h"
#include "records/DocumentParameter.h"
#include "records/DatabaseInfo.h"
#include "records/SchemaTable.h"
#include "records/Profile.h"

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
  QList<ActivityEvent> events;          // by ascending sequence number
  // Only from `Store::loadAhead`: the sessions beyond the activity history's limit, oldest
  // first, already cut from `events` (their rows are still in the file).
  QStringList prunedSessions;
  QHash<QString, QList<SchemaTable>> schemaByConnection;  // empty when deferring
  QHash<QString, DatabaseInfo> databaseInfoByConnection;  // the "dbinfo:" entries that read
  QHash<QString, QDateTime> schemaRefreshTimes;
  QList<WendriftAI::Chat> chats;        // most recently updated first; empty when deferring
  // Filled only by the asynchronous full load.
  QHash<QString, QList<WendriftAI::ChatMessage>> messagesByChat;
  QHash<QString, std::int64_t> messageCountsByChat;  // empty when deferring
  QHash<QString, QString> meta;         // every meta row
  QHash<QString, QList<NotebookCell>> notebookCellsByTab;  // empty sources; empty when deferring
  QHash<QString, QString> notebookSetupByTab;        // non-empty setups of every tab row
  QHash<QString, QList<DocumentVersion>> versionsByTab;     // each by ascending number
  // Connections with at least one permission row.
  QHash<QString, ConnectionPermissions> permissionsByConnection;
  QHash<QString, QList<DocumentParameter>> parametersByTab;  // documents with parameters
  QSet<QString> damagedDocuments;  // documents whose structure does not read, left in the file
  QList<TrashedTab> trashedTabs;        // newest deletion first
  QList<TrashedProfile> trashedProfiles;
  QList<TrashedConnection> trashedConnections;
  QList<AppNotification> notifications;  // of a known kind, newest first
};

// What the deferred second phase reads.
struct StoreDeferred {
  QHash<QString, QList<SchemaTable>> schemaByConnection;  // tables in position order
  QHash<QString, QList<NotebookCell>> notebookCellsByTab;  // every stored document, empty sources
  QHash<QString, std::int64_t> nextOrdinalByTab;
  QList<WendriftAI::Chat> chats;        // most recently updated first
  QHash<QString, std::int64_t> messageCountsByChat;
  int skippedChats = 0;                 // chat rows that do not decode, left in the file
  QSet<QString> damagedDocuments;       // documents whose structure does not read, left in the file
};

}  // namespace Wendrift
