#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <WendriftKit/Task.h>

#include "records/DocumentParameter.h"
#include "records/NotebookCell.h"
#include "records/SessionTab.h"
#include "sync/SyncServiceHost.h"

namespace Wendrift {

class AppModel;
struct LoadedState;

// The model's side of folder sync: the host of `SyncService` (model.service<SyncService>()),
// reached as `model.service<ModelSync>()`.
//
// Before a pass it writes the pending cell and setup saves, so an edit typed here meets a remote
// version of the same row as a conflict in the store. After a pass that took rows in it reloads
// the store and reconciles: it keeps the in-memory state of every tab still waiting to be saved
// or edited while the reload ran, closes the runs and engines of tabs removed elsewhere, installs
// chats with their stored message counts (a chat whose count is unchanged keeps its messages),
// and tells the open views of a document whose cells changed to show the new text.
//
// Threads: main thread.
class ModelSync final : public SyncServiceHost {
 public:
  explicit ModelSync(AppModel& model);
  ModelSync(const ModelSync&) = delete;
  ModelSync& operator=(const ModelSync&) = delete;
  ~ModelSync() override;

  Store* syncStore() override;
  WendriftKit::Clock& syncClock() override;
  bool syncSweepEnabled() override;
  WendriftKit::Task<void> writePendingEdits() override;
  WendriftKit::Task<void> reconcileAfterPass() override;

  // Reloads the store and reconciles the model with it.
  WendriftKit::Task<void> performSyncReconcile();
  // The notebook's cells that share an ordinal with an earlier one (by ordinal, then id), each
  // with a fresh ordinal past the largest; empty when all ordinals differ.
  static QList<std::pair<QString, std::int64_t>> duplicateOrdinalFixes(const QList<NotebookCell>& cells);

  // Called once a reload has begun, before the store is read; tests edit the model there.
  std::function<void()> onReloadStarted;
  // The releases of tabs removed elsewhere, so that tests can await them.
  const QList<WendriftKit::Task<void>>& releaseTasks() const { return m_releases; }

 private:
  // The tab state a reload started from: a tab that differs from it when the reload ends was
  // edited meanwhile and keeps its in-memory state.
  struct TabSnapshot {
    std::optional<SessionTab> tab;
    std::optional<QList<NotebookCell>> cells;
    std::optional<QString> setup;
    std::optional<QList<DocumentParameter>> parameters;
    bool operator==(const TabSnapshot&) const = default;
  };
  QHash<QString, TabSnapshot> snapshotTabs() const;
  // The parts of tabs a reload leaves as the model has them.
  struct KeptParts {
    QSet<QString> rows;
    QSet<QString> cells;
    QSet<QString> setups;
    QSet<QString> parameters;
  };
  // The tab lists after the reload and every tab they or the trash hold.
  struct KnownTabs {
    QHash<QString, QList<SessionTab>> lists;
    QSet<QString> live;
    QSet<QString> trashed;
    bool contains(const QString& tabID) const { return live.contains(tabID) || trashed.contains(tabID); }
  };
  // The model made what the store holds after a pass, step by step, keeping what was edited
  // meanwhile.
  void reconcileAfterSync(const LoadedState& state, const QHash<QString, TabSnapshot>& before);
  KeptParts keptParts(const QHash<QString, TabSnapshot>& before) const;
  void reconcileProfiles(const LoadedState& state);
  void reconcileConnectionsAndTrash(const LoadedState& state);
  KnownTabs reconcileTabLists(const LoadedState& state, const QSet<QString>& keptRows);
  void reconcileActiveTabs(const KnownTabs& known);
  void endGoneTabs(const QHash<QString, QList<SessionTab>>& oldLists, const KnownTabs& known);
  void reconcileCells(const LoadedState& state, const QSet<QString>& keptCells, const KnownTabs& known);
  void reconcileSetupsAndParameters(const LoadedState& state, const KeptParts& kept, const KnownTabs& known);
  void reconcileChats(const LoadedState& state);

  AppModel& m_model;
  QList<WendriftKit::Task<void>> m_releases;
  // Set while the object lives; tasks that outlive it check it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Makes the sync service and its host; once, from the initializer, after the content services.
void createSyncServices(AppModel& model);

}  // namespace Wendrift
