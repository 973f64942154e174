#include <QPointer>
#include <QStringEncoder>

#include <algorithm>
#include <chrono>

#include <WendriftKit/RelativeDateTime.h>
#include <WendriftKit/TextUtilities.h>
#include <WendriftKit/TimeZoneRules.h>

#include <WendriftKit/LoggingParts.h>

#include "documents/DocumentStore.h"
#include "documents/run/DocumentStoreHost.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/DuckDB.h"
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
  m_versions.noteContentEdited(tabID);
}

DocumentParameter DocumentStore::addParameter(const DocumentParameter& parameter, const QString& tabID) {
  Q_ASSERT(host);
  m_versions.recordHistory(tabID, std::nullopt);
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
  m_versions.recordHistory(tabID, QStringLiteral("param:") + parameter.id);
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
  m_versions.recordHistory(tabID, std::nullopt);
  parameters.move(from, to);
  writeParameters(tabID, std::move(parameters));
  host->persistChange(Persist::ReorderParameters{tabID});
}

void DocumentStore::removeParameter(const QString& id, const QString& tabID) {
  Q_ASSERT(host);
  QList<DocumentParameter> parameters = parametersByTab->value(tabID);
  const qsizetype index = indexOfParameter(parameters, id);
  if (index < 0) return;
  m_versions.recordHistory(tabID, std::nullopt);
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

// A name's elements are stored as rows of up to `kLiveValueChunk` consecutive elements, each with
// the position of its first: replacing all 10,000 elements of a list deletes 40 rows, not 10,000
// (a DuckDB delete costs by the row), and one element changed rewrites one row of 256.
constexpr qsizetype kLiveValueChunk = DocumentStore::liveValueChunkSize;

constexpr const char* kCreateLiveChunks =
    "CREATE TABLE IF NOT EXISTS __param_live_chunks (name VARCHAR, first BIGINT, elements VARCHAR[])";
// What readers of "__param_live" see: one row per element with its position, as before.
constexpr const char* kCreateLiveView =
    "CREATE VIEW IF NOT EXISTS __param_live AS SELECT c.name, c.first + r.i AS ord, c.elements[r.i + 1] AS value "
    "FROM __param_live_chunks AS c, range(len(c.elements)) AS r(i)";

qsizetype liveChunkCount(qsizetype elements) { return (elements + kLiveValueChunk - 1) / kLiveValueChunk; }

// The chunk rows a mirror rewrites: rows [from, oldEnd) go and rows [from, newEnd) come;
// `whole` rewrites every row of the name.
struct LiveChunkSpan {
  qsizetype from = 0;
  qsizetype oldEnd = 0;
  qsizetype newEnd = 0;
  bool whole = true;
};

LiveChunkSpan changedLiveChunks(const std::optional<QStringList>& mirrored, const QStringList& elements) {
  if (!mirrored) return {0, 0, liveChunkCount(elements.size()), true};
  const qsizetype shorter = std::min(mirrored->size(), elements.size());
  qsizetype from = 0;
  while (from < shorter && mirrored->at(from) == elements.at(from)) ++from;
  if (from == mirrored->size() && from == elements.size()) return {0, 0, 0, false};
  const qsizetype first = from / kLiveValueChunk;
  // Chunks kept at the end keep their rows only when no position before them moved.
  if (mirrored->size() != elements.size())
    return {first, liveChunkCount(mirrored->size()), liveChunkCount(elements.size()), false};
  qsizetype end = elements.size();
  while (end > from && mirrored->at(end - 1) == elements.at(end - 1)) --end;
  const qsizetype last = liveChunkCount(end);
  return {first, last, last, false};
}

// Appends the chunk rows [from, end) of `elements`, one data chunk per vector of rows.
void appendLiveChunks(const Duck::Connection& connection, const QByteArray& name, const QStringList& elements,
                      qsizetype from, qsizetype end) {
  if (end <= from) return;
  duckdb_logical_type varchar = duckdb_create_logical_type(DUCKDB_TYPE_VARCHAR);
  duckdb_logical_type bigint = duckdb_create_logical_type(DUCKDB_TYPE_BIGINT);
  duckdb_logical_type list = duckdb_create_list_type(varchar);
  std::vector<duckdb_logical_type> types{varchar, bigint, list};
  Duck::DataChunk chunk(types);
  for (duckdb_logical_type& type : types) duckdb_destroy_logical_type(&type);
  Duck::Appender appender = Duck::Appender::open(connection, QStringLiteral("__param_live_chunks"));
  QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
  QByteArray value;
  const qsizetype perVector = qsizetype(duckdb_vector_size());
  for (qsizetype start = from; start < end; start += perVector) {
    const qsizetype rows = std::min(perVector, end - start);
    duckdb_data_chunk_reset(chunk.raw());
    duckdb_vector names = duckdb_data_chunk_get_vector(chunk.raw(), 0);
    auto* firsts = static_cast<std::int64_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(chunk.raw(), 1)));
    duckdb_vector lists = duckdb_data_chunk_get_vector(chunk.raw(), 2);
    auto* entries = static_cast<duckdb_list_entry*>(duckdb_vector_get_data(lists));
    const qsizetype firstElement = start * kLiveValueChunk;
    const qsizetype endElement = std::min(elements.size(), (start + rows) * kLiveValueChunk);
    if (duckdb_list_vector_reserve(lists, idx_t(endElement - firstElement)) != DuckDBSuccess)
      throw DuckDBError(QStringLiteral("DuckDB could not hold the live value."));
    duckdb_vector child = duckdb_list_vector_get_child(lists);
    for (qsizetype row = 0; row < rows; ++row) {
      const qsizetype begin = (start + row) * kLiveValueChunk;
      const qsizetype stop = std::min(elements.size(), begin + kLiveValueChunk);
      duckdb_vector_assign_string_element_len(names, idx_t(row), name.constData(), idx_t(name.size()));
      firsts[row] = begin;
      entries[row] = {idx_t(begin - firstElement), idx_t(stop - begin)};
      for (qsizetype i = begin; i < stop; ++i) {
        value.resize(utf8.requiredSpace(elements[i].size()));
        const qsizetype length = utf8.appendToBuffer(value.data(), elements[i]) - value.constData();
        duckdb_vector_assign_string_element_len(child, idx_t(i - firstElement), value.constData(), idx_t(length));
      }
    }
    duckdb_list_vector_set_size(lists, idx_t(endElement - firstElement));
    duckdb_data_chunk_set_size(chunk.raw(), idx_t(rows));
    appender.appendChunk(chunk.raw());
  }
  appender.flush();
}

// Makes the chunk table and the view over it; a "__param_live" table of an older file gives its
// rows to the chunks first, in the same transaction.
void prepareLiveChunks(const Duck::Connection& connection) {
  connection.inTransaction([&] {
    connection.execute(QString::fromLatin1(kCreateLiveChunks));
    const std::vector<Duck::TextRow> found = connection
        .query(QStringLiteral("SELECT table_type FROM information_schema.tables WHERE table_catalog = current_database() "
                              "AND table_schema = current_schema() AND table_name = '__param_live'"))
        .textRows();
    if (!found.empty() && !found.front().empty() && found.front().front() == QStringLiteral("BASE TABLE")) {
      const QString chunk = QString::number(kLiveValueChunk);
      connection.execute(QStringLiteral("INSERT INTO __param_live_chunks SELECT name, ord // ") + chunk +
                         QStringLiteral(" * ") + chunk +
                         QStringLiteral(", list(coalesce(value, '') ORDER BY ord) FROM __param_live WHERE name IS NOT NULL "
                                        "GROUP BY name, ord // ") +
                         chunk);
      connection.execute(QStringLiteral("DROP TABLE __param_live"));
    }
    connection.execute(QString::fromLatin1(kCreateLiveView));
  });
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
  const LiveChunkSpan changed = changedLiveChunks(mirrored, elements);
  bool committed = false;
  // Captures by reference only: the frame holds everything until the job is done.
  co_await engine->executor().run([&] {
    const Duck::Connection& connection = engine->connection();
    const QByteArray nameBytes = name.toUtf8();
    auto write = [&](LiveChunkSpan span) {
      if (!span.whole && span.from == span.oldEnd && span.from == span.newEnd) return;
      connection.inTransaction([&] {
        if (span.whole) {
          (void)connection.queryKept(QStringLiteral("DELETE FROM __param_live_chunks WHERE name = $1"), {name});
        } else if (span.oldEnd > span.from) {
          Duck::Result deleted = connection.queryKept(
              QStringLiteral("DELETE FROM __param_live_chunks WHERE name = $1 AND first >= $2 AND first < $3"),
              {name, std::int64_t(span.from * kLiveValueChunk), std::int64_t(span.oldEnd * kLiveValueChunk)});
          // Rows not where the last mirror left them (changed behind the app's back): all go.
          if (duckdb_rows_changed(deleted.raw()) != idx_t(span.oldEnd - span.from)) {
            (void)connection.queryKept(QStringLiteral("DELETE FROM __param_live_chunks WHERE name = $1"), {name});
            span = {0, 0, liveChunkCount(elements.size()), true};
          }
        }
        appendLiveChunks(connection, nameBytes, elements, span.from, span.newEnd);
      });
    };
    try {
      // Written as if the table were there (typing writes on every keystroke): only a write that
      // fails, the first into a new or older file or one after the table was dropped, makes it
      // and writes every row again.
      try {
        write(changed);
      } catch (const DuckDBError&) {
        prepareLiveChunks(connection);
        write({0, 0, liveChunkCount(elements.size()), true});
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
    const Duck::Connection& connection = engine->connection();
    try {
      return connection
          .query(QStringLiteral("SELECT c.name, c.elements[r.i + 1] FROM __param_live_chunks AS c, "
                                "range(len(c.elements)) AS r(i) ORDER BY c.name, c.first + r.i"))
          .textRows();
    } catch (const DuckDBError&) {
    }
    // A file written before the chunks, not mirrored into since.
    try {
      return connection.query(QStringLiteral("SELECT name, value FROM __param_live ORDER BY name, ord")).textRows();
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
  co_await engine->executor().run([&] {
    engine->connection().tryExecute(QStringLiteral("DELETE FROM __param_live_chunks"));
    // The rows of a file written before the chunks (where "__param_live" is a view, this fails).
    engine->connection().tryExecute(QStringLiteral("DELETE FROM __param_live"));
  });
}

}  // namespace Wendrift
