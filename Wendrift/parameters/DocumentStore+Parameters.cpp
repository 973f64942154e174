#include <QPointer>
#include <QStringEncoder>

#include <algorithm>
#include <chrono>

#include <WendriftKit/RelativeDateTime.h>
#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/TimeZoneRules.h>

#include <WendriftKit/Logging.h>

#include "documents/DocumentStore.h"
#include "documents/DocumentStoreHost.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

constexpr const char* kCreateLiveTable =
    "CREATE TABLE IF NOT EXISTS __param_live (name VARCHAR, ord BIGINT, value VARCHAR)";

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
  queueLiveValueMirror(name, values, tabID);
}

void DocumentStore::queueLiveValueMirror(const QString& name, const std::optional<QStringList>& values,
                                         const QString& tabID) {
  const QString key = tabID + QChar(1) + name;
  const std::uint64_t serial = ++liveMirrorSerials[key];
  enqueueLiveValueWrite(tabID, [key, serial, name, values, tabID](DocumentStore& store) -> WendriftKit::Task<void> {
    // Typing writes on every keystroke; only the newest value of a name needs its rows.
    if (store.liveMirrorSerials.value(key) != serial) return []() -> WendriftKit::Task<void> { co_return; }();
    ++store.liveMirrorsWritten;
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

namespace {

// The rows a mirror rewrites: the rows at positions [from, oldEnd) go and the elements at
// [from, newEnd) come with their positions; `whole` rewrites every row of the name.
struct LiveRowSpan {
  qsizetype from = 0;
  qsizetype oldEnd = 0;
  qsizetype newEnd = 0;
  bool whole = true;
};

LiveRowSpan changedLiveRows(const std::optional<QStringList>& mirrored, const QStringList& elements) {
  if (!mirrored) return {0, 0, elements.size(), true};
  const qsizetype shorter = std::min(mirrored->size(), elements.size());
  qsizetype from = 0;
  while (from < shorter && mirrored->at(from) == elements.at(from)) ++from;
  qsizetype oldEnd = mirrored->size();
  qsizetype newEnd = elements.size();
  // Elements kept at the end keep their rows only when no position before them moved.
  if (oldEnd == newEnd) {
    while (oldEnd > from && mirrored->at(oldEnd - 1) == elements.at(oldEnd - 1)) {
      --oldEnd;
      --newEnd;
    }
  }
  return {from, oldEnd, newEnd, false};
}

}  // namespace

WendriftKit::Task<void> DocumentStore::mirrorLiveValue(QString name, std::optional<QStringList> values,
                                                       QString tabID) {
  QPointer<DocumentStore> self(this);
  if (!host) co_return;
  const std::shared_ptr<AnalysisEngine> engine = co_await host->analysisStore().engineForTab(tabID);
  if (!engine || !self) co_return;
  const QStringList elements = values.value_or(QStringList());
  // Taken out until the write commits: a write that fails leaves the name unknown, so the next
  // one rewrites every row.
  std::optional<QStringList> mirrored;
  {
    MirroredLiveValues& known = mirroredLiveValuesByTab[tabID];
    if (known.engine.lock() != engine) known = {engine, {}};
    if (const auto found = known.elementsByName.constFind(name); found != known.elementsByName.cend()) {
      mirrored = *found;
      known.elementsByName.erase(found);
    }
  }
  const LiveRowSpan changed = changedLiveRows(mirrored, elements);
  bool committed = false;
  // Captures by reference only: the frame holds everything until the job is done.
  co_await engine->executor().run([&] {
    const Duck::Connection& connection = engine->connection();
    auto write = [&](LiveRowSpan span) {
      if (!span.whole && span.from == span.oldEnd && span.from == span.newEnd) return;
      // One element replaced in place (a text typed, one choice swapped): one statement, which
      // commits on its own, where a transaction would take four.
      if (!span.whole && span.oldEnd - span.from == 1 && span.newEnd - span.from == 1) {
        Duck::Result updated =
            connection.queryKept(QStringLiteral("UPDATE __param_live SET value = $3 WHERE name = $1 AND ord = $2"),
                                 {name, std::int64_t(span.from), elements.at(span.from)});
        if (duckdb_rows_changed(updated.raw()) == 1) return;
        span = {0, 0, elements.size(), true};
      }
      connection.inTransaction([&] {
        if (span.whole) {
          (void)connection.queryKept(QStringLiteral("DELETE FROM __param_live WHERE name = $1"), {name});
        } else if (span.oldEnd > span.from) {
          Duck::Result deleted = connection.queryKept(
              QStringLiteral("DELETE FROM __param_live WHERE name = $1 AND ord >= $2 AND ord < $3"),
              {name, std::int64_t(span.from), std::int64_t(span.oldEnd)});
          // Rows not where the last mirror left them (changed behind the app's back): all go.
          if (duckdb_rows_changed(deleted.raw()) != idx_t(span.oldEnd - span.from)) {
            (void)connection.queryKept(QStringLiteral("DELETE FROM __param_live WHERE name = $1"), {name});
            span = {0, 0, elements.size(), true};
          }
        }
        if (span.newEnd == span.from) return;
        Duck::Appender appender = Duck::Appender::open(connection, QStringLiteral("__param_live"));
        const QByteArray nameBytes = name.toUtf8();
        // One buffer for every element's UTF-8: the appender copies the bytes.
        QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        QByteArray value;
        for (qsizetype i = span.from; i < span.newEnd; ++i) {
          value.resize(utf8.requiredSpace(elements[i].size()));
          const qsizetype length = utf8.appendToBuffer(value.data(), elements[i]) - value.constData();
          duckdb_append_varchar_length(appender.raw(), nameBytes.constData(), idx_t(nameBytes.size()));
          duckdb_append_int64(appender.raw(), i);
          duckdb_append_varchar_length(appender.raw(), value.constData(), idx_t(length));
          if (duckdb_appender_end_row(appender.raw()) != DuckDBSuccess) appender.flush();
        }
        appender.flush();
      });
    };
    try {
      // Written as if the table were there (typing writes on every keystroke): only a write that
      // fails, the first of an engine or one after the table was dropped, makes it and writes
      // every row again.
      try {
        write(changed);
      } catch (const DuckDBError&) {
        connection.execute(QString::fromLatin1(kCreateLiveTable));
        write({0, 0, elements.size(), true});
      }
      committed = true;
    } catch (const DuckDBError& error) {
      // The old rows stand; the next write of the name brings the table up to date.
      qCWarning(WendriftKit::logCategory("analysis"), "Live parameter value not mirrored: %s",
                qUtf8Printable(error.message()));
    }
  });
  if (!self || !committed) co_return;
  MirroredLiveValues& known = mirroredLiveValuesByTab[tabID];
  if (known.engine.lock() == engine) known.elementsByName.insert(name, elements);
}

WendriftKit::Task<void> DocumentStore::restoreLiveValues(QString tabID) {
  QPointer<DocumentStore> self(this);
  if (!host) co_return;
  const std::shared_ptr<AnalysisEngine> engine = host->analysisStore().analysisEngineByTab().value(tabID);
  if (!engine) co_return;
  const auto rows = co_await engine->executor().run([&]() -> std::vector<Duck::TextRow> {
    try {
      return engine->connection().query(QStringLiteral("SELECT name, value FROM __param_live ORDER BY name, ord")).textRows();
    } catch (const DuckDBError&) {
      return {};
    }
  });
  if (!self) co_return;
  QList<std::pair<QString, QStringList>> groups;
  for (const Duck::TextRow& row : rows) {
    if (row.size() < 2 || !row[0]) continue;
    if (groups.isEmpty() || groups.last().first != *row[0]) groups.append({*row[0], {}});
    groups.last().second.append(row[1].value_or(QString()));
  }
  for (const auto& [name, list] : std::as_const(groups)) {
    if (liveParameterValuesByTab->value(tabID).contains(name)) continue;
    liveParameterValuesByTab.modify(
        [&](QHash<QString, QHash<QString, QStringList>>& live) { live[tabID].insert(name, list); });
  }
}

WendriftKit::Task<void> DocumentStore::clearLiveValueTable(QString tabID) {
  mirroredLiveValuesByTab.remove(tabID);
  if (!host) co_return;
  const std::shared_ptr<AnalysisEngine> engine = host->analysisStore().analysisEngineByTab().value(tabID);
  if (!engine) co_return;
  co_await engine->executor().run([&] { engine->connection().tryExecute(QStringLiteral("DELETE FROM __param_live")); });
}

}  // namespace Wendrift
