#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include <WendriftAI/Capabilities.h>

#include "records/Connection.h"
#include "records/ConnectionConfig.h"
#include "records/ProfileSnapshot.h"
#include "records/SessionTab.h"
#include "store/PersistChange.h"

namespace WendriftKit {
class Clock;
}

namespace Wendrift {

class ActivityLog;
class AnalysisStore;
class DatabaseRunning;

// What the document store needs of the application: the services its runs use, the write-behind
// persistence of its edits, the tab and connection reads of a run, and the reactions of other
// concerns to a run or an edit. The model provides it through an adapter it owns; the store holds
// it without ownership. Main thread only; no member waits or fails.
class DocumentStoreHost {
 public:
  virtual ~DocumentStoreHost() = default;

  // ---- Services, each living as long as the host ----
  // The clock of the application: run stamps, debounces and the history window.
  virtual WendriftKit::Clock& clock() const = 0;
  // The owner of every tab's results engine.
  virtual AnalysisStore& analysisStore() const = 0;
  // The run history the store's runs record their sessions and statements in.
  virtual ActivityLog& activityLog() = 0;
  // The database service runs open their sessions on.
  virtual DatabaseRunning& database() const = 0;

  // ---- Persistence ----
  // Queues the writes of one change; the values are read when it is written. Never throws.
  virtual void persistChange(const PersistChange& change) = 0;
  // Queues the debounced save of one notebook cell's source.
  virtual void scheduleNotebookCellSave(const QString& cellID, const QString& tabID) = 0;
  // Queues the debounced save of the notebook's setup SQL.
  virtual void scheduleNotebookSetupSave(const QString& tabID) = 0;
  // Forgets the tab's queued cell saves (other tabs' stay).
  virtual void dropPendingNotebookCellSaves(const QString& tabID) = 0;
  // Forgets the tab's queued setup SQL save.
  virtual void dropPendingNotebookSetupSave(const QString& tabID) = 0;

  // ---- Reads ----
  // The tab with that id in any live profile; none for a trashed or unknown tab.
  virtual std::optional<SessionTab> tab(const QString& tabID) const = 0;
  // The saved connection the tab runs against; none when it names none that is saved.
  virtual std::optional<Connection> connection(const QString& tabID) const = 0;
  // Whether the tab can run: its connection with the config to open it with, or why not. Never
  // touches the secret store or the network.
  virtual ConnectionReadiness connectionReadiness(const QString& tabID) const = 0;
  // The profile that owns the tab as it is now, else the active one; none without profiles.
  virtual std::optional<ProfileSnapshot> profileSnapshot(const QString& tabID) const = 0;
  // What the assistant may do on the tab's connection.
  virtual WendriftAI::Capabilities toolCapabilities(const QString& tabID) const = 0;
  // True while an export of the tab runs or is being cancelled; such a tab starts no run.
  virtual bool hasRunningExport(const QString& tabID) const = 0;

  // ---- Reactions of other concerns ----
  // The tab's parameter definitions changed: its unused option caches are dropped later.
  virtual void parametersChanged(const QString& tabID) = 0;
  // A live value changed: the tab's auto-run runs now, or after the debounce, when it is on.
  virtual void scheduleParameterAutoRun(const QString& tabID, bool debounced) = 0;
  // Records a run's connection attempt in the connection's health.
  virtual void updateConnectionHealth(const QString& connectionID, bool ok,
                                      const std::optional<QString>& message) = 0;
  // "Run failed" for the tab's cell, unless the tab is in front of the user.
  virtual void notifyRunFailed(const QString& tabID, const QString& cellID) = 0;
  // "Results ready" for the tab's table, unless the tab is in front of the user.
  virtual void notifyResultsReady(const QString& tabID, const QString& table) = 0;
  // Adds to the chat's agent checklist the result rows its latest summary showed.
  virtual void addCellsRead(std::int64_t count, const QString& chatID) = 0;
};

}  // namespace Wendrift
