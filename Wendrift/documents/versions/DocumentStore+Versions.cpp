#include <QDateTime>
#include <QPointer>
#include <QTimeZone>

#include <WendriftAI/RecordIdentifier.h>

#include <WendriftKit/Executor.h>
#include <WendriftKit/TextUtilities.h>

#include <algorithm>

#include "documents/DocumentStore.h"
#include "documents/run/DocumentStoreHost.h"
#include "documents/run/DocumentStoreEngine.h"
#include "documents/run/RunNames.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

QString kindText(NotebookCellKind kind) { return rawValue(kind); }

NotebookCellKind kindNamed(const QString& text) {
  if (text == u"markdown") return NotebookCellKind::markdown;
  if (text == u"chart") return NotebookCellKind::chart;
  return NotebookCellKind::sql;
}

QString newID() { return WendriftAI::uuidV7String(); }

UncommittedDiffState computeState(const QList<VersionCell>& cells, const QList<VersionParameter>& parameters,
                                  const QString& baseIdentity, const QList<VersionCell>& baseCells) {
  if (WendriftKit::equalNFC(DocumentVersion::identity(cells, parameters), baseIdentity)) {
    return UncommittedDiffState::clean();
  }
  const auto [additions, deletions] =
      DocumentVersion::lineChangeCounts(DocumentVersion::countableText(baseCells), DocumentVersion::countableText(cells));
  return UncommittedDiffState::counts(additions, deletions);
}

template <class Key, class Value>
void setEntry(WendriftKit::Observable<QHash<Key, Value>>& map, const Key& key, const Value& value) {
  const auto found = map->constFind(key);
  if (found != map->cend() && *found == value) return;
  map.modify([&](QHash<Key, Value>& entries) { entries.insert(key, value); });
}

WendriftKit::Task<void> debouncedRecheck(QPointer<DocumentStore> store, QString tabID, WendriftKit::Clock* clock) {
  try {
    co_await WendriftKit::sleep(*clock, DocumentStore::kDirtyRecheckDelay);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (store) store->recheckDirty(tabID);
}

}  // namespace

WendriftKit::Clock& DocumentStore::clock() const {
  if (clockOverride) return *clockOverride;
  if (host) return host->clock();
  return WendriftKit::Clock::system();
}

QList<DocumentVersion> DocumentStore::versions(const QString& tabID) const {
  QList<DocumentVersion> sorted = versionsByTab->value(tabID);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DocumentVersion& a, const DocumentVersion& b) { return a.number > b.number; });
  return sorted;
}

QList<VersionCell> DocumentStore::versionCells(const QString& tabID) const {
  QList<VersionCell> result;
  const QList<NotebookCell> current = cells(tabID);
  result.reserve(current.size());
  for (const NotebookCell& cell : current) {
    result.append(VersionCell{kindText(cell.kind), cell.source, cell.ordinal, cell.displayMode});
  }
  return result;
}

QList<VersionParameter> DocumentStore::versionParameters(const QString& tabID) const {
  QList<VersionParameter> result;
  for (const DocumentParameter& parameter : parametersByTab->value(tabID)) {
    result.append(VersionParameter{parameter.name, parameter.type, parameter.defaultValue, parameter.config});
  }
  return result;
}

QString DocumentStore::baseIdentity(const QString& tabID, const DocumentVersion& base) {
  const auto cached = baseIdentityCache.constFind(tabID);
  if (cached != baseIdentityCache.cend() && cached->baseID == base.id) return cached->identity;
  QString identity = DocumentVersion::identity(base.cells, base.parameters);
  baseIdentityCache.insert(tabID, IdentityCacheEntry{base.id, identity});
  return identity;
}

QString DocumentStore::currentIdentity(const QString& tabID) const {
  return DocumentVersion::identity(versionCells(tabID), versionParameters(tabID));
}

void DocumentStore::noteContentEdited(const QString& tabID) {
  if (baseVersion(tabID) && !dirtyByTab->value(tabID)) setEntry(dirtyByTab, tabID, true);
  contentRevisionByTab.modify(tabID, [&](QHash<QString, std::int64_t>& revisions) { ++revisions[tabID]; });
  scheduleDirtyRecheck(tabID);
}

void DocumentStore::scheduleDirtyRecheck(const QString& tabID) {
  dirtyRecheckTasks.erase(tabID);
  dirtyRecheckTasks.emplace(tabID, debouncedRecheck(QPointer<DocumentStore>(this), tabID, &clock()));
}

void DocumentStore::recheckDirty(const QString& tabID) {
  if (contentPendingTabs->contains(tabID)) return;
  dirtyRecheckTasks.erase(tabID);
  bool dirty = false;
  if (const auto base = baseVersion(tabID)) {
    dirty = !WendriftKit::equalNFC(currentIdentity(tabID), baseIdentity(tabID, *base));
  }
  const auto current = dirtyByTab->constFind(tabID);
  if (current == dirtyByTab->cend() ? !dirty : *current == dirty) return;
  dirtyByTab.modify([&](QHash<QString, bool>& flags) { flags.insert(tabID, dirty); });
}

void DocumentStore::markClean(const QString& tabID) {
  dirtyRecheckTasks.erase(tabID);
  setEntry(dirtyByTab, tabID, false);
  ++uncommittedCountsVersion[tabID];
  setEntry(uncommittedCountsByTab, tabID, UncommittedDiffState::clean());
}

void DocumentStore::bumpExternalEditTick(const QString& tabID) {
  notebookExternalEditTick.modify([&](QHash<QString, std::int64_t>& ticks) { ++ticks[tabID]; });
}

std::optional<DocumentStore::LineCounts> DocumentStore::uncommittedCounts(const QString& tabID) {
  if (contentPendingTabs->contains(tabID)) return std::nullopt;
  const auto base = baseVersion(tabID);
  if (!base) return std::nullopt;
  const QList<VersionCell> current = versionCells(tabID);
  const QString identity = DocumentVersion::identity(current, versionParameters(tabID));
  if (WendriftKit::equalNFC(identity, baseIdentity(tabID, *base))) return std::nullopt;
  const auto cached = uncommittedCountsCache.constFind(tabID);
  if (cached != uncommittedCountsCache.cend() && cached->identity == identity && cached->baseID == base->id) {
    return cached->counts;
  }
  const LineCounts counts = DocumentVersion::lineChangeCounts(DocumentVersion::countableText(base->cells),
                                                              DocumentVersion::countableText(current));
  uncommittedCountsCache.insert(tabID, CountsCacheEntry{identity, base->id, counts});
  return counts;
}

WendriftKit::Task<void> DocumentStore::refreshUncommittedCounts(QString tabID) {
  const std::int64_t generation = ++uncommittedCountsVersion[tabID];
  const auto base = contentPendingTabs->contains(tabID) ? std::nullopt : baseVersion(tabID);
  if (!base) {
    applyUncommittedState(UncommittedDiffState::clean(), tabID, generation);
    co_return;
  }
  QList<VersionCell> cells = versionCells(tabID);
  QList<VersionParameter> parameters = versionParameters(tabID);
  QString identity = baseIdentity(tabID, *base);
  QList<VersionCell> baseCells = base->cells;
  QPointer<DocumentStore> self(this);
  // Named, not temporaries of the co_await expression, which g++ 12 may destroy twice.
  const auto job = [&] { return computeState(cells, parameters, identity, baseCells); };
  auto offMain = WendriftKit::ThreadPoolExecutor::shared().run(job, WendriftKit::RunPolicy::runRegardless);
  const UncommittedDiffState state = co_await offMain;
  if (self) self->applyUncommittedState(state, tabID, generation);
}

void DocumentStore::applyUncommittedState(const UncommittedDiffState& state, const QString& tabID,
                                          std::int64_t generation) {
  const auto current = uncommittedCountsVersion.constFind(tabID);
  if (current == uncommittedCountsVersion.cend() || *current != generation) return;
  setEntry(uncommittedCountsByTab, tabID, state);
}

WendriftKit::Task<std::optional<DocumentDiff>> DocumentStore::documentDiff(QString tabID) {
  const auto base = baseVersion(tabID);
  if (!base) co_return std::nullopt;
  QList<VersionCell> current = versionCells(tabID);
  const QString key = DocumentVersion::cellsIdentity(current);
  const auto cached = diffCache.constFind(tabID);
  if (cached != diffCache.cend() && cached->identity == key && cached->baseID == base->id) co_return cached->diff;
  const QString baseID = base->id;
  QList<VersionCell> baseCells = base->cells;
  QPointer<DocumentStore> self(this);
  const auto job = [&] { return DocumentDiff::compute(current, baseCells); };
  auto offMain = WendriftKit::ThreadPoolExecutor::shared().run(job, WendriftKit::RunPolicy::runRegardless);
  DocumentDiff diff = co_await offMain;
  if (self) {
    // Cached only while it still describes the tab: an edit or a new base meanwhile makes it stale.
    const auto nowBase = self->baseVersion(tabID);
    if (nowBase && nowBase->id == baseID && DocumentVersion::cellsIdentity(self->versionCells(tabID)) == key) {
      self->diffCache.insert(tabID, DiffCacheEntry{key, baseID, diff});
    }
  }
  co_return diff;
}

std::optional<DocumentVersion> DocumentStore::commitVersion(const QString& message, const QString& tabID) {
  Q_ASSERT(host);
  // Sources still loading would be frozen as empty cells and become the base.
  if (isPending(tabID)) return std::nullopt;
  const QList<VersionCell> current = versionCells(tabID);
  const QList<VersionParameter> parameters = versionParameters(tabID);
  const auto base = baseVersion(tabID);
  if (base) {
    if (WendriftKit::equalNFC(DocumentVersion::identity(current, parameters), baseIdentity(tabID, *base))) {
      return std::nullopt;
    }
  } else if (std::none_of(current.cbegin(), current.cend(), [](const VersionCell& cell) {
               return !WendriftKit::trimmedWhiteSpaceAndNewlines(cell.source).isEmpty();
             })) {
    return std::nullopt;
  }
  const auto [additions, deletions] = DocumentVersion::lineChangeCounts(
      base ? DocumentVersion::countableText(base->cells) : QString(), DocumentVersion::countableText(current));
  const QList<DocumentVersion> existing = versions(tabID);
  DocumentVersion version;
  version.number = existing.isEmpty() ? 1 : existing.first().number + 1;
  version.message = WendriftKit::trimmedWhiteSpaceAndNewlines(WendriftKit::withoutNul(message));
  if (version.message.isEmpty()) version.message = QStringLiteral("v") + QString::number(version.number);
  version.id = newID();
  version.createdAt = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock().wallNow().time_since_epoch()).count(),
      QTimeZone::utc());
  version.cells = current;
  version.parameters = parameters;
  version.additions = additions;
  version.deletions = deletions;
  versionsByTab.modify([&](QHash<QString, QList<DocumentVersion>>& all) { all[tabID].append(version); });
  baseVersionIDByTab.modify([&](QHash<QString, QString>& ids) { ids.insert(tabID, version.id); });
  markClean(tabID);
  host->persistChange(Persist::Version{tabID, version.id});
  host->persistChange(Persist::BaseVersion{tabID});
  return version;
}

void DocumentStore::restoreVersion(const QString& versionID, const QString& tabID) {
  Q_ASSERT(host);
  // While sources still load, no cell would match and every output would be dropped.
  if (isPending(tabID)) return;
  const QList<DocumentVersion> stored = versionsByTab->value(tabID);
  const auto found = std::find_if(stored.cbegin(), stored.cend(),
                                  [&](const DocumentVersion& version) { return version.id == versionID; });
  // An unreadable version's empty lists are not what was committed.
  if (found == stored.cend() || found->unreadable) return;
  const DocumentVersion version = *found;
  recordHistory(tabID, std::nullopt);

  const QList<NotebookCell> oldCells = cells(tabID);
  QHash<std::int64_t, const NotebookCell*> oldByOrdinal;
  for (const NotebookCell& cell : oldCells) {
    if (!oldByOrdinal.contains(cell.ordinal)) oldByOrdinal.insert(cell.ordinal, &cell);
  }
  QSet<QString> kept;
  QList<NotebookCell> newCells;
  for (const VersionCell& versionCell : version.cells) {
    const auto old = oldByOrdinal.constFind(versionCell.ordinal);
    // A cell edited since its run keeps its result too when the version brings back the text
    // that result came from: discarding an edit must not discard the grid and the charts on it.
    const auto resultOfVersionText = [&](const NotebookCell& cell) {
      const CellOutput* output = cellOutputs.find(cell.id);
      return output && output->ranSource && !output->running && sqlEquivalent(versionCell.source, *output->ranSource);
    };
    if (old != oldByOrdinal.cend() && kindText((*old)->kind) == versionCell.kind &&
        ((*old)->source == versionCell.source || resultOfVersionText(**old))) {
      NotebookCell cell = **old;
      const bool textChanged = cell.source != versionCell.source;
      cell.source = versionCell.source;
      cell.displayMode = versionCell.displayMode;
      if (textChanged) updateCellLineCount(cell.id, cell.source);
      kept.insert(cell.id);
      newCells.append(std::move(cell));
    } else {
      newCells.append(NotebookCell{newID(), kindNamed(versionCell.kind), versionCell.source, versionCell.ordinal,
                                   versionCell.displayMode});
    }
  }
  if (documentsByTab->contains(tabID)) {
    documentsByTab.modify([&](QHash<QString, Document>& documents) { documents[tabID].cells = newCells; });
  }
  QStringList dropped;
  for (const NotebookCell& cell : oldCells) {
    if (!kept.contains(cell.id)) dropped.append(cell.id);
  }
  if (!dropped.isEmpty()) dropCellResults(tabID, dropped);
  bumpExternalEditTick(tabID);
  host->persistChange(Persist::NotebookCells{tabID});
  // The pending editor and notebook suggestions of the tab are reconciled here once the
  // assistant's reviews exist.

  QHash<QString, QString> idsByName;
  for (const DocumentParameter& parameter : parametersByTab->value(tabID)) {
    if (!idsByName.contains(parameter.name)) idsByName.insert(parameter.name, parameter.id);
  }
  QList<DocumentParameter> parameters;
  for (const VersionParameter& parameter : version.parameters) {
    parameters.append(DocumentParameter{idsByName.value(parameter.name, newID()), parameter.name, parameter.type,
                                        parameter.defaultValue, parameter.config});
  }
  parametersByTab.modify([&](QHash<QString, QList<DocumentParameter>>& all) { all.insert(tabID, parameters); });
  host->persistChange(Persist::Parameters{tabID});
  host->parametersChanged(tabID);

  // Every parameter falls back to its default value.
  if (liveParameterValuesByTab->contains(tabID)) {
    liveParameterValuesByTab.modify([&](QHash<QString, QHash<QString, QStringList>>& all) { all.remove(tabID); });
  }
  enqueueLiveValueWrite(tabID, [tabID](DocumentStore& store) { return store.clearLiveValueTable(tabID); });

  baseVersionIDByTab.modify([&](QHash<QString, QString>& ids) { ids.insert(tabID, version.id); });
  markClean(tabID);
  host->persistChange(Persist::BaseVersion{tabID});
}

void DocumentStore::dropCellResults(const QString& tabID, const QStringList& cellIDs) {
  for (const QString& cellID : cellIDs) {
    cellOutputs.remove(cellID);
    stopActiveSessions(cellID);
  }
  QPointer<DocumentStore> self(this);
  (void)enqueueRun(tabID, false, [self, tabID, cellIDs]() -> WendriftKit::Task<void> {
    if (!self) return []() -> WendriftKit::Task<void> { co_return; }();
    return self->removeResultsOfCells(tabID, cellIDs);
  });
}

WendriftKit::Task<void> DocumentStore::removeResultsOfCells(QString tabID, QStringList cellIDs) {
  QPointer<DocumentStore> self(this);
  // The engine as it is when the job's turn comes: a tab closed meanwhile has none, and one
  // reopened since has a new one.
  if (const std::shared_ptr<AnalysisEngine> engine = host->analysisStore().analysisEngineByTab().value(tabID)) {
    for (const QString& cellID : cellIDs) {
      DocumentEngine::Work work = [cellID](AnalysisEngine& e) { e.deleteResults(cellID); };
      co_await DocumentEngine::call(engine, work);
      if (!self) co_return;
    }
  }
  co_await refreshLocalSchema(tabID);
}

void DocumentStore::deleteVersion(const QString& versionID, const QString& tabID) {
  Q_ASSERT(host);
  const auto found = versionsByTab->constFind(tabID);
  if (found == versionsByTab->cend() ||
      std::none_of(found->cbegin(), found->cend(), [&](const DocumentVersion& v) { return v.id == versionID; })) {
    return;
  }
  versionsByTab.modify([&](QHash<QString, QList<DocumentVersion>>& all) {
    all[tabID].removeIf([&](const DocumentVersion& v) { return v.id == versionID; });
  });
  host->persistChange(Persist::DeleteVersion{versionID});
  const auto base = baseVersionIDByTab->constFind(tabID);
  if (base == baseVersionIDByTab->cend() || *base != versionID) return;
  baseVersionIDByTab.modify([&](QHash<QString, QString>& ids) { ids.remove(tabID); });
  recheckDirty(tabID);
  host->persistChange(Persist::BaseVersion{tabID});
}

std::array<std::int64_t, 3> DocumentStore::changeSummary(const QString& tabID) const {
  const auto base = baseVersion(tabID);
  if (!base) return {0, 0, 0};
  const QList<VersionCell> current = versionCells(tabID);

  const auto chartsByOrdinal = [](const QList<VersionCell>& cells) {
    QHash<std::int64_t, QString> charts;
    for (const VersionCell& cell : cells) {
      if (cell.kind == u"chart" && !charts.contains(cell.ordinal)) charts.insert(cell.ordinal, cell.source);
    }
    return charts;
  };
  const QHash<std::int64_t, QString> baseCharts = chartsByOrdinal(base->cells);
  const QHash<std::int64_t, QString> currentCharts = chartsByOrdinal(current);
  std::int64_t charts = 0;
  for (auto it = currentCharts.cbegin(); it != currentCharts.cend(); ++it) {
    const auto old = baseCharts.constFind(it.key());
    charts += old == baseCharts.cend() || !WendriftKit::equalNFC(*old, *it);
  }
  for (auto it = baseCharts.cbegin(); it != baseCharts.cend(); ++it) charts += !currentCharts.contains(it.key());

  QHash<std::int64_t, const VersionCell*> baseByOrdinal;
  for (const VersionCell& cell : base->cells) {
    if (!baseByOrdinal.contains(cell.ordinal)) baseByOrdinal.insert(cell.ordinal, &cell);
  }
  std::int64_t visibility = 0;
  for (const VersionCell& cell : current) {
    const auto old = baseByOrdinal.constFind(cell.ordinal);
    if (old != baseByOrdinal.cend() && (*old)->kind == cell.kind && WendriftKit::equalNFC((*old)->source, cell.source)) {
      visibility += (*old)->displayMode != cell.displayMode;
    }
  }

  const auto byName = [](const QList<VersionParameter>& parameters) {
    QHash<QString, VersionParameter> map;
    for (const VersionParameter& parameter : parameters) {
      if (!map.contains(parameter.name)) map.insert(parameter.name, parameter);
    }
    return map;
  };
  const QHash<QString, VersionParameter> baseParameters = byName(base->parameters);
  const QList<VersionParameter> currentList = versionParameters(tabID);
  const QHash<QString, VersionParameter> currentParameters = byName(currentList);
  std::int64_t parameters = 0;
  for (const VersionParameter& parameter : currentList) {
    const auto old = baseParameters.constFind(parameter.name);
    parameters += old == baseParameters.cend() || !(*old == parameter);
  }
  for (const VersionParameter& parameter : base->parameters) parameters += !currentParameters.contains(parameter.name);
  return {charts, parameters, visibility};
}

QStringList DocumentStore::changeSummaryPhrases(const QString& tabID) const {
  const auto [charts, parameters, visibility] = changeSummary(tabID);
  QStringList phrases;
  if (charts > 0) {
    phrases.append(QString::number(charts) + (charts == 1 ? QStringLiteral(" chart") : QStringLiteral(" charts")) +
                   QStringLiteral(" changed"));
  }
  if (parameters > 0) {
    phrases.append(QString::number(parameters) +
                   (parameters == 1 ? QStringLiteral(" parameter") : QStringLiteral(" parameters")) +
                   QStringLiteral(" changed"));
  }
  if (visibility > 0) {
    phrases.append(QString::number(visibility) + (visibility == 1 ? QStringLiteral(" cell's") : QStringLiteral(" cells'")) +
                   QStringLiteral(" visibility changed"));
  }
  return phrases;
}

}  // namespace Wendrift
