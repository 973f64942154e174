#include <QPointer>

#include <chrono>

#include <WendriftKit/RelativeDateTime.h>
#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/TimeZoneRules.h>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

// A resolved bound in the range's zone; a to-bound that closes its unit carries the unit's last
// microsecond, since the whole-second text would leave out the last fraction of the unit.
QString boundText(const QString& text, const QDateTime& now, const QTimeZone& zone, bool isEnd) {
  const QString trimmed = WendriftKit::trimmedSpacesAndTabs(text);
  const auto resolved = WendriftKit::evaluateRelativeDateTime(trimmed, now, zone, isEnd);
  if (!resolved) return trimmed;
  QString wall = WendriftKit::wallTimeText(resolved->date, zone);
  if (resolved->snappedToEnd) wall += QStringLiteral(".999999");
  return wall;
}

qsizetype indexOfParameter(const QList<DocumentParameter>& parameters, const QString& id) {
  for (qsizetype i = 0; i < parameters.size(); ++i) {
    if (parameters[i].id == id) return i;
  }
  return -1;
}

}  // namespace

std::optional<DocumentParameter> DocumentStore::parameter(const QString& id, const QString& tabID) const {
  const auto list = parametersByTab->constFind(tabID);
  if (list == parametersByTab->cend()) return std::nullopt;
  const qsizetype index = indexOfParameter(*list, id);
  if (index < 0) return std::nullopt;
  return list->at(index);
}

void DocumentStore::writeParameters(const QString& tabID, QList<DocumentParameter> parameters) {
  parametersByTab.modify(
      [&](QHash<QString, QList<DocumentParameter>>& lists) { lists.insert(tabID, std::move(parameters)); });
  noteContentEdited(tabID);
}

DocumentParameter DocumentStore::addParameter(const DocumentParameter& parameter, const QString& tabID) {
  Q_ASSERT(host);
  recordHistory(tabID, std::nullopt);
  QList<DocumentParameter> parameters = parametersByTab->value(tabID);
  parameters.append(parameter);
  writeParameters(tabID, std::move(parameters));
  host->persistChange(Persist::InsertParameter{tabID, parameter.id});
  return parameter;
}

void DocumentStore::updateParameter(const DocumentParameter& parameter, const QString& tabID) {
  Q_ASSERT(host);
  QList<DocumentParameter> parameters = parametersByTab->value(tabID);
  const qsizetype index = indexOfParameter(parameters, parameter.id);
  if (index < 0) return;
  recordHistory(tabID, QStringLiteral("param:") + parameter.id);
  parameters[index] = parameter;
  writeParameters(tabID, std::move(parameters));
  host->persistChange(Persist::UpdateParameter{tabID, parameter.id});
}

void DocumentStore::moveParameter(const QString& id, qsizetype index, const QString& tabID) {
  Q_ASSERT(host);
  QList<DocumentParameter> parameters = parametersByTab->value(tabID);
  const qsizetype from = indexOfParameter(parameters, id);
  if (from < 0) return;
  const qsizetype to = std::clamp<qsizetype>(index, 0, parameters.size() - 1);
  if (to == from) return;
  recordHistory(tabID, std::nullopt);
  parameters.move(from, to);
  writeParameters(tabID, std::move(parameters));
  host->persistChange(Persist::ReorderParameters{tabID});
}

void DocumentStore::removeParameter(const QString& id, const QString& tabID) {
  Q_ASSERT(host);
  QList<DocumentParameter> parameters = parametersByTab->value(tabID);
  const qsizetype index = indexOfParameter(parameters, id);
  if (index < 0) return;
  recordHistory(tabID, std::nullopt);
  parameters.removeAt(index);
  writeParameters(tabID, std::move(parameters));
  host->persistChange(Persist::DeleteParameter{tabID, id});
  host->parametersChanged(tabID);
}

void DocumentStore::setLiveValue(const std::optional<QStringList>& values, const QString& name, const QString& tabID,
                                 bool debounced) {
  Q_ASSERT(host);
  liveParameterValuesByTab.modify([&](QHash<QString, QHash<QString, QStringList>>& live) {
    if (values) {
      live[tabID].insert(name, *values);
    } else if (auto tab = live.find(tabID); tab != live.end()) {
      tab->remove(name);
    }
  });
  host->scheduleParameterAutoRun(tabID, debounced);
  enqueueLiveValueWrite(tabID, [name, values, tabID](DocumentStore& store) {
    return store.mirrorLiveValue(name, values, tabID);
  });
}

namespace {

WendriftKit::Task<void> runLiveValueJob(QPointer<DocumentStore> store, DocumentStore::LiveValueOperation operation) {
  if (!store) co_return;
  try {
    co_await operation(*store);
  } catch (const WendriftKit::CancellationError&) {
    throw;
  } catch (...) {
    // A job's failure is its own: the chain goes on with the next job.
  }
}

}  // namespace

void DocumentStore::enqueueLiveValueWrite(const QString& tabID, LiveValueOperation operation) {
  QPointer<DocumentStore> self(this);
  // The chain holds the job until it ends; `paramLiveWriteChain.idle(tabID)` awaits it.
  static_cast<void>(paramLiveWriteChain.enqueue(
      tabID, [self, operation = std::move(operation)]() { return runLiveValueJob(self, operation); },
      WendriftKit::JobChainPolicy::runRegardless));
}

BoundStatement DocumentStore::parameterBindings(const QString& sql, const QString& tabID,
                                                std::optional<QDateTime> now) const {
  const QList<DocumentParameter> parameters = parametersByTab->value(tabID);
  if (parameters.isEmpty()) return {sql, {}};
  QDateTime moment = QDateTime::currentDateTimeUtc();
  if (now) {
    moment = *now;
  } else if (host) {
    const auto since = host->clock().wallNow().time_since_epoch();
    moment = QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(),
                                            QTimeZone::utc());
  }
  const QHash<QString, QStringList> live = liveParameterValuesByTab->value(tabID);
  QList<DocumentParameter> expanded;
  QHash<QString, QList<QString>> values;
  for (const DocumentParameter& parameter : parameters) {
    const auto stored = live.constFind(parameter.name);
    const QStringList list = stored != live.cend() ? *stored : parameter.defaultValue;
    if (parameter.type != ParamType::dateRange) {
      expanded.append(parameter);
      values.insert(parameter.name, list);
      continue;
    }
    ParamConfig boundConfig;
    boundConfig.timeZone = parameter.config.timeZone;
    boundConfig.dateBindMode = parameter.config.dateBindMode;
    const QString fromName = parameter.name + QStringLiteral("_from");
    const QString toName = parameter.name + QStringLiteral("_to");
    expanded.append({parameter.id + QStringLiteral("__from"), fromName, ParamType::datetime, {}, boundConfig});
    expanded.append({parameter.id + QStringLiteral("__to"), toName, ParamType::datetime, {}, boundConfig});
    const QTimeZone zone = parameter.config.resolvedTimeZone();
    values.insert(fromName, {boundText(dateRangeFromText(list), moment, zone, false)});
    values.insert(toName, {boundText(dateRangeToText(list), moment, zone, true)});
  }
  return bindParameterMarkers(sql, expanded, 1, values);
}

void DocumentStore::recordHistory(const QString& tabID, const std::optional<QString>& key) {
  // The undo history of the tab records its step here once it exists.
  Q_UNUSED(tabID);
  Q_UNUSED(key);
}

void DocumentStore::noteContentEdited(const QString& tabID) { recheckDirty(tabID); }

WendriftKit::Task<void> DocumentStore::mirrorLiveValue(QString name, std::optional<QStringList> values,
                                                       QString tabID) {
  // Written into the tab's results engine once the engines are in place.
  Q_UNUSED(name);
  Q_UNUSED(values);
  Q_UNUSED(tabID);
  co_return;
}

WendriftKit::Task<void> DocumentStore::restoreLiveValues(QString tabID) {
  Q_UNUSED(tabID);
  co_return;
}

WendriftKit::Task<void> DocumentStore::clearLiveValueTable(QString tabID) {
  Q_UNUSED(tabID);
  co_return;
}

}  // namespace Wendrift
