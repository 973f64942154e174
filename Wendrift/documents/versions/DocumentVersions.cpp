#include <QDateTime>
#include <QTimeZone>

#include <WendriftAI/RecordIdentifier.h>

#include <WendriftKit/Executor.h>
#include <WendriftKit/TextUtilities.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "documents/versions/DocumentVersions.h"
#include "documents/versions/DocumentVersionsHost.h"
#include "documents/run/DocumentStoreHost.h"
#include "records/EditScript.h"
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

// Whether a document of `identity` is canonically equivalent to the base whose identity is held
// in NFC. Only the stretch from the line of the first difference to the line of the last is
// normalised: a line break neither composes nor reorders with what is beside it, so the parts on
// either side of one normalise apart, and the shared parts are the base's own, already in NFC.
bool matchesBase(QStringView identity, QStringView normalizedBase) {
  const qsizetype size = identity.size();
  const qsizetype baseSize = normalizedBase.size();
  const qsizetype shorter = std::min(size, baseSize);
  const qsizetype prefix = sharedUnits(identity, normalizedBase, shorter, false);
  if (prefix == size && size == baseSize) return true;
  const qsizetype suffix = sharedUnits(identity, normalizedBase, shorter - prefix, true);
  const qsizetype from = std::max<qsizetype>(identity.first(prefix).lastIndexOf(u'\n'), 0);
  const qsizetype breakInSuffix = identity.sliced(size - suffix).indexOf(u'\n');
  const qsizetype to = breakInSuffix < 0 ? size : size - suffix + breakInSuffix;
  const qsizetype baseTo = to - size + baseSize;
  return WendriftKit::normalizedNFC(identity.sliced(from, to - from)) == normalizedBase.sliced(from, baseTo - from);
}

UncommittedDiffState computeState(const QList<VersionCell>& cells, const QList<VersionParameter>& parameters,
                                  const QString& normalizedBase, const QString& baseText) {
  if (matchesBase(DocumentVersion::identity(cells, parameters), normalizedBase)) return UncommittedDiffState::clean();
  const auto [additions, deletions] = DocumentVersion::lineChangeCounts(baseText, DocumentVersion::countableText(cells));
  return UncommittedDiffState::counts(additions, deletions);
}

template <class Key, class Value>
void setEntry(WendriftKit::Observable<QHash<Key, Value>>& map, const Key& key, const Value& value) {
  const auto found = map->constFind(key);
  if (found != map->cend() && *found == value) return;
  map.modify([&](QHash<Key, Value>& entries) { entries.insert(key, value); });
}

WendriftKit::Task<void> debouncedRecheck(std::weak_ptr<DocumentVersions*> versions, QString tabID,
                                         WendriftKit::Clock* clock) {
  try {
    co_await WendriftKit::sleep(*clock, DocumentVersions::kDirtyRecheckDelay);
  } catch (const WendriftKit::CancellationError&) {
    co_return;
  }
  if (const auto self = versions.lock()) (*self)->recheckDirty(tabID);
}

}  // namespace

DocumentVersions::DocumentVersions(DocumentVersionsHost& documents) : m_documents(documents) {}

std::optional<DocumentVersion> DocumentVersions::baseVersion(const QString& tabID) const {
  const QList<DocumentVersion> versions = versionsByTab->value(tabID);
  if (versions.isEmpty()) return std::nullopt;
  if (const auto id = baseVersionIDByTab->constFind(tabID); id != baseVersionIDByTab->cend()) {
    for (const DocumentVersion& version : versions) {
      if (version.id == *id) return version;
    }
  }
  // The newest version; among equal numbers the first stored.
  const DocumentVersion* newest = &versions.first();
  for (const DocumentVersion& version : versions) {
    if (version.number > newest->number) newest = &version;
  }
  return *newest;
}

QList<DocumentVersion> DocumentVersions::versions(const QString& tabID) const {
  QList<DocumentVersion> sorted = versionsByTab->value(tabID);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DocumentVersion& a, const DocumentVersion& b) { return a.number > b.number; });
  return sorted;
}

QList<VersionCell> DocumentVersions::versionCells(const QString& tabID) const {
  QList<VersionCell> result;
  const QList<NotebookCell> current = m_documents.cells(tabID);
  result.reserve(current.size());
  for (const NotebookCell& cell : current) {
    result.append(VersionCell{kindText(cell.kind), cell.source, cell.ordinal, cell.displayMode});
  }
  return result;
}

QList<VersionParameter> DocumentVersions::versionParameters(const QString& tabID) const {
  QList<VersionParameter> result;
  for (const DocumentParameter& parameter : m_documents.parameters(tabID)) {
    result.append(VersionParameter{parameter.name, parameter.type, parameter.defaultValue, parameter.config});
  }
  return result;
}

const DocumentVersions::BaseCacheEntry& DocumentVersions::cachedBase(const QString& tabID,
                                                                    const DocumentVersion& base) {
  const auto cached = baseCache.constFind(tabID);
  if (cached != baseCache.cend() && cached->baseID == base.id) return *cached;
  return *baseCache.insert(tabID, BaseCacheEntry{base.id,
                                                 WendriftKit::normalizedNFC(DocumentVersion::identity(base.cells, base.parameters)),
                                                 DocumentVersion::countableText(base.cells)});
}

QString DocumentVersions::currentIdentity(const QString& tabID) const {
  return DocumentVersion::identity(versionCells(tabID), versionParameters(tabID));
}

void DocumentVersions::noteContentEdited(const QString& tabID) {
  if (baseVersion(tabID) && !dirtyByTab->value(tabID)) setEntry(dirtyByTab, tabID, true);
  contentRevisionByTab.modify(tabID, [&](QHash<QString, std::int64_t>& revisions) { ++revisions[tabID]; });
  scheduleDirtyRecheck(tabID);
}

void DocumentVersions::scheduleDirtyRecheck(const QString& tabID) {
  dirtyRecheckTasks.erase(tabID);
  dirtyRecheckTasks.emplace(tabID, debouncedRecheck(m_self, tabID, &m_documents.clock()));
}

void DocumentVersions::recheckDirty(const QString& tabID) {
  if (m_documents.isContentPending(tabID)) return;
  dirtyRecheckTasks.erase(tabID);
  bool dirty = false;
  if (const auto base = baseVersion(tabID)) {
    dirty = !matchesBase(currentIdentity(tabID), cachedBase(tabID, *base).normalizedIdentity);
  }
  const auto current = dirtyByTab->constFind(tabID);
  if (current == dirtyByTab->cend() ? !dirty : *current == dirty) return;
  dirtyByTab.modify([&](QHash<QString, bool>& flags) { flags.insert(tabID, dirty); });
}

void DocumentVersions::markClean(const QString& tabID) {
  dirtyRecheckTasks.erase(tabID);
  setEntry(dirtyByTab, tabID, false);
  ++uncommittedCountsVersion[tabID];
  setEntry(uncommittedCountsByTab, tabID, UncommittedDiffState::clean());
}

void DocumentVersions::bumpExternalEditTick(const QString& tabID) {
  notebookExternalEditTick.modify([&](QHash<QString, std::int64_t>& ticks) { ++ticks[tabID]; });
}

std::optional<DocumentVersions::LineCounts> DocumentVersions::uncommittedCounts(const QString& tabID) {
  if (m_documents.isContentPending(tabID)) return std::nullopt;
  const auto base = baseVersion(tabID);
  if (!base) return std::nullopt;
  const QList<VersionCell> current = versionCells(tabID);
  QString& identity = m_countsScratch.identity;
  DocumentVersion::writeIdentity(current, versionParameters(tabID), identity);
  const BaseCacheEntry& baseEntry = cachedBase(tabID, *base);
  if (matchesBase(identity, baseEntry.normalizedIdentity)) return std::nullopt;
  const auto cached = uncommittedCountsCache.find(tabID);
  if (cached != uncommittedCountsCache.end() && cached->identity == identity && cached->baseID == base->id) {
    return cached->counts;
  }
  DocumentVersion::writeCountableText(current, m_countsScratch.countableText);
  const LineCounts counts = DocumentVersion::lineChangeCounts(baseEntry.countableText, m_countsScratch.countableText);
  // The identity moves into the cache; the one it replaces is the next call's buffer.
  if (cached != uncommittedCountsCache.end()) {
    std::swap(cached->identity, identity);
    cached->baseID = base->id;
    cached->counts = counts;
  } else {
    uncommittedCountsCache.insert(tabID, CountsCacheEntry{std::exchange(identity, QString()), base->id, counts});
  }
  return counts;
}

WendriftKit::Task<void> DocumentVersions::refreshUncommittedCounts(QString tabID) {
  const std::int64_t generation = ++uncommittedCountsVersion[tabID];
  const auto base = m_documents.isContentPending(tabID) ? std::nullopt : baseVersion(tabID);
  if (!base) {
    applyUncommittedState(UncommittedDiffState::clean(), tabID, generation);
    co_return;
  }
  QList<VersionCell> cells = versionCells(tabID);
  QList<VersionParameter> parameters = versionParameters(tabID);
  // Copies share the cached texts; the entry may be replaced before the job ends.
  const BaseCacheEntry& baseEntry = cachedBase(tabID, *base);
  QString normalizedBase = baseEntry.normalizedIdentity;
  QString baseText = baseEntry.countableText;
  const std::weak_ptr<DocumentVersions*> self = m_self;
  // Named, not temporaries of the co_await expression, which g++ 12 may destroy twice.
  const auto job = [&] { return computeState(cells, parameters, normalizedBase, baseText); };
  auto offMain = WendriftKit::ThreadPoolExecutor::shared().run(job, WendriftKit::RunPolicy::runRegardless);
  const UncommittedDiffState state = co_await offMain;
  if (const auto alive = self.lock()) (*alive)->applyUncommittedState(state, tabID, generation);
}

void DocumentVersions::applyUncommittedState(const UncommittedDiffState& state, const QString& tabID,
                                          std::int64_t generation) {
  const auto current = uncommittedCountsVersion.constFind(tabID);
  if (current == uncommittedCountsVersion.cend() || *current != generation) return;
  setEntry(uncommittedCountsByTab, tabID, state);
}

WendriftKit::Task<std::optional<DocumentDiff>> DocumentVersions::documentDiff(QString tabID) {
  const auto base = baseVersion(tabID);
  if (!base) co_return std::nullopt;
  QList<VersionCell> current = versionCells(tabID);
  const QString key = DocumentVersion::cellsIdentity(current);
  const auto cached = diffCache.constFind(tabID);
  if (cached != diffCache.cend() && cached->identity == key && cached->baseID == base->id) co_return cached->diff;
  const QString baseID = base->id;
  QList<VersionCell> baseCells = base->cells;
  const std::weak_ptr<DocumentVersions*> self = m_self;
  const auto job = [&] { return DocumentDiff::compute(current, baseCells); };
  auto offMain = WendriftKit::ThreadPoolExecutor::shared().run(job, WendriftKit::RunPolicy::runRegardless);
  DocumentDiff diff = co_await offMain;
  if (const auto alive = self.lock()) {
    DocumentVersions& versions = **alive;
    // Cached only while it still describes the tab: an edit or a new base meanwhile makes it stale.
    const auto nowBase = versions.baseVersion(tabID);
    if (nowBase && nowBase->id == baseID && DocumentVersion::cellsIdentity(versions.versionCells(tabID)) == key) {
      versions.diffCache.insert(tabID, DiffCacheEntry{key, baseID, diff});
    }
  }
  co_return diff;
}

std::optional<DocumentVersion> DocumentVersions::commitVersion(const QString& message, const QString& tabID) {
  DocumentStoreHost* const host = m_documents.app();
  Q_ASSERT(host);
  // Sources still loading would be frozen as empty cells and become the base.
  if (m_documents.isPending(tabID)) return std::nullopt;
  const QList<VersionCell> current = versionCells(tabID);
  const QList<VersionParameter> parameters = versionParameters(tabID);
  const auto base = baseVersion(tabID);
  if (base) {
    if (matchesBase(DocumentVersion::identity(current, parameters), cachedBase(tabID, *base).normalizedIdentity)) {
      return std::nullopt;
    }
  } else if (std::none_of(current.cbegin(), current.cend(), [](const VersionCell& cell) {
               return !WendriftKit::trimmedWhiteSpaceAndNewlines(cell.source).isEmpty();
             })) {
    return std::nullopt;
  }
  const auto [additions, deletions] = DocumentVersion::lineChangeCounts(
      base ? cachedBase(tabID, *base).countableText : QString(), DocumentVersion::countableText(current));
  const QList<DocumentVersion> existing = versions(tabID);
  DocumentVersion version;
  version.number = existing.isEmpty() ? 1 : existing.first().number + 1;
  version.message = WendriftKit::trimmedWhiteSpaceAndNewlines(WendriftKit::withoutNul(message));
  if (version.message.isEmpty()) version.message = QStringLiteral("v") + QString::number(version.number);
  version.id = newID();
  version.createdAt = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(m_documents.clock().wallNow().time_since_epoch()).count(),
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

void DocumentVersions::restoreVersion(const QString& versionID, const QString& tabID) {
  DocumentStoreHost* const host = m_documents.app();
  Q_ASSERT(host);
  // While sources still load, no cell would match and every output would be dropped.
  if (m_documents.isPending(tabID)) return;
  const QList<DocumentVersion> stored = versionsByTab->value(tabID);
  const auto found = std::find_if(stored.cbegin(), stored.cend(),
                                  [&](const DocumentVersion& version) { return version.id == versionID; });
  // An unreadable version's empty lists are not what was committed.
  if (found == stored.cend() || found->unreadable) return;
  const DocumentVersion version = *found;
  recordHistory(tabID, std::nullopt);

  const QList<NotebookCell> oldCells = m_documents.cells(tabID);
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
      return m_documents.hasResultOf(cell.id, versionCell.source);
    };
    if (old != oldByOrdinal.cend() && kindText((*old)->kind) == versionCell.kind &&
        ((*old)->source == versionCell.source || resultOfVersionText(**old))) {
      NotebookCell cell = **old;
      const bool textChanged = cell.source != versionCell.source;
      cell.source = versionCell.source;
      cell.displayMode = versionCell.displayMode;
      if (textChanged) m_documents.cellSourceRestored(cell.id, cell.source);
      kept.insert(cell.id);
      newCells.append(std::move(cell));
    } else {
      newCells.append(NotebookCell{newID(), kindNamed(versionCell.kind), versionCell.source, versionCell.ordinal,
                                   versionCell.displayMode});
    }
  }
  m_documents.replaceCells(tabID, newCells);
  QStringList dropped;
  for (const NotebookCell& cell : oldCells) {
    if (!kept.contains(cell.id)) dropped.append(cell.id);
  }
  if (!dropped.isEmpty()) m_documents.dropCellResults(tabID, dropped);
  bumpExternalEditTick(tabID);
  host->persistChange(Persist::NotebookCells{tabID});
  // The pending editor and notebook suggestions of the tab are reconciled here once the
  // assistant's reviews exist.

  QHash<QString, QString> idsByName;
  for (const DocumentParameter& parameter : m_documents.parameters(tabID)) {
    if (!idsByName.contains(parameter.name)) idsByName.insert(parameter.name, parameter.id);
  }
  QList<DocumentParameter> parameters;
  for (const VersionParameter& parameter : version.parameters) {
    parameters.append(DocumentParameter{idsByName.value(parameter.name, newID()), parameter.name, parameter.type,
                                        parameter.defaultValue, parameter.config});
  }
  m_documents.replaceParameters(tabID, parameters);
  host->persistChange(Persist::Parameters{tabID});
  host->parametersChanged(tabID);
  m_documents.resetLiveValues(tabID);

  baseVersionIDByTab.modify([&](QHash<QString, QString>& ids) { ids.insert(tabID, version.id); });
  markClean(tabID);
  host->persistChange(Persist::BaseVersion{tabID});
}

void DocumentVersions::deleteVersion(const QString& versionID, const QString& tabID) {
  DocumentStoreHost* const host = m_documents.app();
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

std::array<std::int64_t, 3> DocumentVersions::changeSummary(const QString& tabID) const {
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

QStringList DocumentVersions::changeSummaryPhrases(const QString& tabID) const {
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
