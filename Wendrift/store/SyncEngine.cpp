#include "store/SyncEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/Logging.h>

#include "platform/SyncContainer.h"
#include "records/DocumentStructure.h"
#include "store/RecordQueries.h"
#include "store/Store.h"
#include "store/StoreSyncMetadata.h"
#include "store/StoreSyncTap.h"
#include "store/SyncRecord.h"

namespace Wendrift {
namespace {

Q_LOGGING_CATEGORY(lcSyncEngine, "com.wendrift.app.sync")

using Fields = QMap<QString, DatabaseValue>;
constexpr const char* kSyncSchema = "syncmeta";

std::string syncQuoted(const QString& name) { return "\"" + name.toStdString() + "\""; }

std::optional<Fields> syncReadRow(Records::StatementCache& db, const QString& table, const QString& id) {
  std::optional<Fields> fields;
  db.forEachRow("SELECT * FROM main." + syncQuoted(table) + " WHERE id = ?", {id},
                      [&](const QStringList& names, QList<DatabaseValue>& row) {
                        fields.emplace();
                        for (qsizetype i = 0; i < names.size(); ++i) fields->insert(names[i], row[i]);
                      });
  return fields;
}

QSet<QString> syncColumns(SQLite::Database& db, const QString& table) {
  QSet<QString> columns;
  SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?)");
  info.bind(1, table.toStdString());
  while (info.executeStep()) columns.insert(QString::fromStdString(info.getColumn(0).getString()));
  return columns;
}

void syncWriteRow(Records::StatementCache& db, const QString& table, const Fields& fields) {
  std::string names, marks;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    names += (names.empty() ? "" : ",") + syncQuoted(it.key());
    marks += marks.empty() ? "?" : ",?";
  }
  db.execute("INSERT OR REPLACE INTO main." + syncQuoted(table) + " (" + names + ") VALUES (" + marks + ")", fields.values());
}

void syncDeleteRow(Records::StatementCache& db, const QString& table, const QString& id) {
  db.execute("DELETE FROM main." + syncQuoted(table) + " WHERE id = ?", {id});
}

// The last version both sides shared: its tag and fields; none for a row never shared.
struct SharedVersion {
  QString tag;
  Fields fields;
  bool deleted = false;
};

std::optional<SharedVersion> syncShared(Records::StatementCache& db, const QString& recordName) {
  std::optional<QString> text;
  bool deleted = false;
  db.forEachRow(std::string("SELECT lastKnownServerRecord, _isDeleted FROM ") + kSyncSchema + "." +
                    StoreSyncMetadata::kRecordTable + " WHERE recordName = ?",
                {recordName}, [&](const QStringList&, QList<DatabaseValue>& row) {
                  if (const QString* stored = std::get_if<QString>(&row[0])) text = *stored;
                  const std::int64_t* flag = std::get_if<std::int64_t>(&row[1]);
                  deleted = flag && *flag != 0;
                });
  if (!text) return std::nullopt;
  SharedVersion shared;
  shared.deleted = deleted;
  const nlohmann::json stored = nlohmann::json::parse(text->toStdString(), nullptr, false);
  if (!stored.is_object()) return shared;
  shared.tag = QString::fromStdString(stored.value("tag", std::string()));
  if (auto fields = SyncRecord::fieldsFromJSON(stored.value("fields", nlohmann::json::object()))) shared.fields = std::move(*fields);
  return shared;
}

void syncRememberShared(Records::StatementCache& db, const QString& recordName, const QString& tag, const Fields& fields,
                        bool deleted, const QString& owner) {
  const nlohmann::json stored = {{"tag", tag.toStdString()}, {"fields", SyncRecord::fieldsToJSON(fields)}};
  db.execute(std::string("INSERT OR REPLACE INTO ") + kSyncSchema + "." + StoreSyncMetadata::kRecordTable +
                 " (recordName, zoneName, ownerName, lastKnownServerRecord, _isDeleted) VALUES (?, 'default', ?, ?, ?)",
             {recordName, owner, QString::fromStdString(stored.dump()), std::int64_t(deleted ? 1 : 0)});
}

// A row this pass made (a conflict copy) goes up with it like any local change.
void syncMarkDirty(Records::StatementCache& db, const QString& table, const QString& id) {
  db.execute("INSERT OR REPLACE INTO temp.syncDirty VALUES (?, ?, (julianday('now') - 2440587.5) * 86400.0)", {table, id});
}

bool syncIsLateField(const QString& column) {
  return column == QLatin1String("position") || column == QLatin1String("activeTabID") ||
         column == QLatin1String("lastOpenedAt") || column == QLatin1String("assistantOpen");
}

QString syncText(const Fields& fields, const char* column) {
  const DatabaseValue value = fields.value(QString::fromLatin1(column));
  const QString* text = std::get_if<QString>(&value);
  return text ? *text : QString();
}

// The losing side of a document's conflict, kept as a copy of its tab "<title> (conflict)"
// holding the loser's text for `cellID` (none: the loser's tab fields in `tabFields`).
void syncCopyDocument(Records::StatementCache& db, const QString& tabID, const std::optional<QPair<QString, QString>>& cell,
                      const std::optional<Fields>& tabFields) {
  auto tab = syncReadRow(db, QStringLiteral("tab"), tabID);
  if (!tab) return;
  if (tabFields) {
    for (auto it = tabFields->cbegin(); it != tabFields->cend(); ++it) tab->insert(it.key(), it.value());
  }
  const QString newTab = WendriftAI::uuidV7String();
  tab->insert(QStringLiteral("id"), newTab);
  tab->insert(QStringLiteral("title"), (syncText(*tab, "title") + QStringLiteral(" (conflict)")).left(256));
  std::int64_t position = 1;
  db.forEachRow("SELECT COALESCE(MAX(position), 0) + 1 FROM main.tab WHERE profileID = ?", {syncText(*tab, "profileID")},
                [&](const QStringList&, QList<DatabaseValue>& row) {
                  if (const std::int64_t* value = std::get_if<std::int64_t>(&row[0])) position = *value;
                });
  tab->insert(QStringLiteral("position"), position);
  syncWriteRow(db, QStringLiteral("tab"), *tab);
  syncMarkDirty(db, QStringLiteral("tab"), newTab);
  const auto document = syncReadRow(db, QStringLiteral("document"), tabID);
  if (!document) return;
  auto structure = DocumentStructure::fromJSON(syncText(*document, "structureJSON"));
  if (!structure) return;
  QHash<QString, QString> newIDs;
  for (CellStub& stub : structure->cells) {
    const QString fresh = WendriftAI::uuidV7String();
    newIDs.insert(stub.id, fresh);
    stub.id = fresh;
  }
  for (ParamStub& parameter : structure->parameters) parameter.id = WendriftAI::uuidV7String();
  syncWriteRow(db, QStringLiteral("document"),
               Fields{{QStringLiteral("id"), newTab}, {QStringLiteral("structureJSON"), structure->jsonString()}});
  syncMarkDirty(db, QStringLiteral("document"), newTab);
  for (auto it = newIDs.cbegin(); it != newIDs.cend(); ++it) {
    const auto content = syncReadRow(db, QStringLiteral("cellContent"), it.key());
    QString source = content ? syncText(*content, "source") : QString();
    if (cell && cell->first == it.key()) source = cell->second;
    syncWriteRow(db, QStringLiteral("cellContent"),
                 Fields{{QStringLiteral("id"), it.value()}, {QStringLiteral("documentID"), newTab}, {QStringLiteral("source"), source}});
    syncMarkDirty(db, QStringLiteral("cellContent"), it.value());
  }
}

}  // namespace

SyncEngine::SyncEngine(Store& store, Options options) : m_store(store), m_options(std::move(options)) {
  if (!m_options.now) {
    m_options.now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
  }
}

SyncEngine::~SyncEngine() {
  if (m_attached) m_store.setSyncEngineAttached(false);
}

WendriftKit::Task<void> SyncEngine::attach() {
  const QString path = m_store.syncMetadataDatabasePath();
  auto prepare = [path](SQLite::Database& db) {
    {
      SQLite::Database meta(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      StoreSyncMetadata::createSchema(meta);
      meta.exec("CREATE TABLE IF NOT EXISTS syncSeen (device TEXT NOT NULL, recordName TEXT NOT NULL, seq INTEGER NOT NULL,"
                " PRIMARY KEY (device, recordName))");
      meta.exec("CREATE TABLE IF NOT EXISTS syncState (key TEXT PRIMARY KEY, value INTEGER NOT NULL)");
    }
    SQLite::Statement attach(db, std::string("ATTACH DATABASE ? AS ") + kSyncSchema);
    attach.bind(1, path.toStdString());
    attach.exec();
    db.exec("CREATE TEMP TABLE IF NOT EXISTS syncDirty (tableName TEXT NOT NULL, rowID TEXT NOT NULL, changedAt REAL NOT NULL,"
            " PRIMARY KEY (tableName, rowID))");
    db.exec("CREATE TEMP TABLE IF NOT EXISTS syncApplying (flag INTEGER)");
    const std::string now = "(julianday('now') - 2440587.5) * 86400.0";
    for (const QString& table : StoreSyncTap::syncedTables()) {
      const std::string t = table.toStdString();
      const std::string when = " WHEN NOT EXISTS (SELECT 1 FROM temp.syncApplying) BEGIN ";
      db.exec("CREATE TEMP TRIGGER IF NOT EXISTS syncDirty_" + t + "_insert AFTER INSERT ON main.\"" + t + "\"" + when +
              "INSERT OR REPLACE INTO syncDirty VALUES ('" + t + "', NEW.id, " + now + "); END");
      db.exec("CREATE TEMP TRIGGER IF NOT EXISTS syncDirty_" + t + "_update AFTER UPDATE ON main.\"" + t + "\"" + when +
              "INSERT OR REPLACE INTO syncDirty VALUES ('" + t + "', NEW.id, " + now + "); " +
              "INSERT OR REPLACE INTO syncDirty SELECT '" + t + "', OLD.id, " + now + " WHERE OLD.id <> NEW.id; END");
      db.exec("CREATE TEMP TRIGGER IF NOT EXISTS syncDirty_" + t + "_delete AFTER DELETE ON main.\"" + t + "\"" + when +
              "INSERT OR REPLACE INTO syncDirty VALUES ('" + t + "', OLD.id, " + now + "); END");
      // Rows the metadata has never recorded go up with the first pass.
      db.exec("INSERT OR IGNORE INTO temp.syncDirty SELECT '" + t + "', id, " + now + " FROM main.\"" + t +
              "\" WHERE id || ':" + t + "' NOT IN (SELECT recordName FROM " + kSyncSchema + "." +
              StoreSyncMetadata::kRecordTable + ")");
    }
  };
  co_await m_store.runOnConnection(prepare);
  m_attached = true;
  m_store.setSyncEngineAttached(true);
}

WendriftKit::Task<SyncEngine::PassResult> SyncEngine::runPass() {
  PassResult result;
  const QString device = m_options.deviceID;
  SyncContainer& container = *m_options.container;
  const double now = m_options.now();
  const QString conflictsFolder = QFileInfo(m_store.databasePath()).dir().filePath(QStringLiteral("conflicts"));
  auto pass = [&](SQLite::Database& db) {
    result = PassResult{};
    db.exec("INSERT INTO temp.syncApplying VALUES (1)");
    Records::StatementCache sql(db);
    Records::StatementCache::Scope cached(sql);
    QHash<QString, double> dirty;  // record name -> when it changed here
    {
      SQLite::Statement query(db, "SELECT tableName, rowID, changedAt FROM temp.syncDirty");
      while (query.executeStep()) {
        dirty.insert(QString::fromStdString(query.getColumn(1).getString()) + QLatin1Char(':') +
                         QString::fromStdString(query.getColumn(0).getString()),
                     query.getColumn(2).getDouble());
      }
    }
    QHash<QString, QSet<QString>> columnsByTable;
    for (const QString& table : StoreSyncTap::syncedTables()) columnsByTable.insert(table, syncColumns(db, table));

    // ---- Remote versions ----
    // In table order (a tab before its cells) and then in time order, so a copy made for a
    // conflict sees the rows it copies as they now stand.
    struct Incoming {
      SyncContainer::File file;
      std::optional<SyncRecord> record;
      QString why;
    };
    std::vector<Incoming> incoming;
    for (SyncContainer::File& file : container.readAll(device)) {
      Incoming entry{std::move(file), std::nullopt, QString()};
      entry.record = SyncRecord::decode(entry.file.bytes, &entry.why);
      incoming.push_back(std::move(entry));
    }
    const QStringList& order = StoreSyncTap::syncedTables();
    std::stable_sort(incoming.begin(), incoming.end(), [&order](const Incoming& l, const Incoming& r) {
      const auto key = [&order](const Incoming& e) {
        return e.record ? std::pair<qsizetype, double>(order.indexOf(e.record->table), e.record->modifiedAt)
                        : std::pair<qsizetype, double>(-1, 0.0);
      };
      return key(l) < key(r);
    });
    // Prepared once for the pass: two statements of every record.
    SQLite::Statement seen(db, std::string("SELECT seq FROM ") + kSyncSchema + ".syncSeen WHERE device = ? AND recordName = ?");
    SQLite::Statement markSeen(db, std::string("INSERT OR REPLACE INTO ") + kSyncSchema + ".syncSeen VALUES (?, ?, ?)");
    for (Incoming& entry : incoming) {
      const SyncContainer::File& file = entry.file;
      QString why = entry.why;
      std::optional<SyncRecord>& record = entry.record;
      if (record && (record->device != file.device || SyncRecord::fileName(record->recordName()) != file.name)) {
        record.reset();
        why = QStringLiteral("a file under another device's or row's name");
      }
      if (record && !record->deleted) {
        for (auto it = record->fields.cbegin(); it != record->fields.cend(); ++it) {
          if (!columnsByTable.value(record->table).contains(it.key())) {
            record.reset();
            why = QStringLiteral("an unknown column");
            break;
          }
        }
      }
      if (!record) {
        ++result.skipped;
        qCWarning(lcSyncEngine, "skipped the sync file %s of %s: %s", qPrintable(file.name), qPrintable(file.device),
                  qPrintable(why));
        continue;
      }
      const QString name = record->recordName();
      seen.reset();
      seen.bind(1, record->device.toStdString());
      seen.bind(2, name.toStdString());
      const bool alreadySeen = seen.executeStep() && seen.getColumn(0).getInt64() >= record->seq;
      seen.reset();
      if (alreadySeen) continue;

      sql.execute("SAVEPOINT syncRecord");
      try {
        const std::optional<SharedVersion> shared = syncShared(sql, name);
        // Already what both sides share (this device's own version coming back).
        const bool known = shared && shared->tag == record->versionTag();
        const auto local = syncReadRow(sql, record->table, record->id);
        if (known) {
          // nothing to apply
        } else if (!dirty.contains(name)) {
          if (record->deleted) {
            syncDeleteRow(sql, record->table, record->id);
          } else {
            syncWriteRow(sql, record->table, record->fields);
          }
          syncRememberShared(sql, name, record->versionTag(), record->fields, record->deleted, record->device);
          ++result.applied;
        } else if (record->deleted) {
          // An edit beats a delete: the local row stays and goes up again.
          syncRememberShared(sql, name, record->versionTag(), {}, true, record->device);
          ++result.merged;
        } else if (!local) {
          // Deleted here, edited there: the edit comes back.
          syncWriteRow(sql, record->table, record->fields);
          syncRememberShared(sql, name, record->versionTag(), record->fields, false, record->device);
          dirty.remove(name);
          sql.execute("DELETE FROM temp.syncDirty WHERE tableName = ? AND rowID = ?", {record->table, record->id});
          ++result.merged;
        } else {
          // Both sides changed the row: field by field against what they last shared.
          const Fields base = shared ? shared->fields : Fields();
          const double localAt = dirty.value(name);
          const bool remoteWins = record->modifiedAt > localAt ||
                                  (record->modifiedAt == localAt && record->device > device);
          Fields merged = *local;
          Fields loser;
          for (auto it = record->fields.cbegin(); it != record->fields.cend(); ++it) {
            const QString& column = it.key();
            const DatabaseValue mine = local->value(column);
            const DatabaseValue theirs = it.value();
            if (mine == theirs) continue;
            const bool inBase = base.contains(column);
            if (inBase && base.value(column) == mine) {
              merged.insert(column, theirs);
            } else if (inBase && base.value(column) == theirs) {
              // only this side changed it
            } else if (syncIsLateField(column)) {
              if (remoteWins) merged.insert(column, theirs);
            } else {
              ++result.conflicts;
              if (remoteWins) {
                loser.insert(column, mine);
                merged.insert(column, theirs);
              } else {
                loser.insert(column, theirs);
              }
            }
          }
          syncWriteRow(sql, record->table, merged);
          if (!loser.isEmpty()) {
            if (record->table == QLatin1String("cellContent") && loser.contains(QStringLiteral("source"))) {
              syncCopyDocument(sql, syncText(merged, "documentID"),
                               QPair<QString, QString>(record->id, syncText(loser, "source")), std::nullopt);
            } else if (record->table == QLatin1String("tab")) {
              syncCopyDocument(sql, record->id, std::nullopt, loser);
            } else if (record->table == QLatin1String("document")) {
              syncCopyDocument(sql, record->id, std::nullopt, std::nullopt);
            } else if (record->table == QLatin1String("connection")) {
              Fields copy = merged;
              for (auto l = loser.cbegin(); l != loser.cend(); ++l) copy.insert(l.key(), l.value());
              copy.insert(QStringLiteral("id"), WendriftAI::uuidV7String());
              copy.insert(QStringLiteral("name"), (syncText(copy, "name") + QStringLiteral(" (conflict)")).left(256));
              syncWriteRow(sql, record->table, copy);
              syncMarkDirty(sql, record->table, syncText(copy, "id"));
            } else {
              QDir().mkpath(conflictsFolder);
              QSaveFile copy(QDir(conflictsFolder).filePath(record->table + QLatin1Char('-') +
                                                            SyncRecord::fileName(name + record->versionTag()) +
                                                            QStringLiteral(".json")));
              SyncRecord kept = *record;
              kept.fields = loser;
              if (copy.open(QIODevice::WriteOnly)) {
                copy.write(kept.encode());
                copy.commit();
              }
              qCWarning(lcSyncEngine, "kept the losing version of %s in the conflicts folder", qPrintable(name));
            }
          }
          // The merged row goes up with this pass, based on the version just taken in.
          syncRememberShared(sql, name, record->versionTag(), record->fields, false, record->device);
          ++result.merged;
        }
        markSeen.reset();
        markSeen.bind(1, record->device.toStdString());
        markSeen.bind(2, name.toStdString());
        markSeen.bind(3, record->seq);
        markSeen.exec();
        sql.execute("RELEASE syncRecord");
      } catch (const SQLite::Exception& error) {
        // A row the store's checks refuse (a text over its limit, a missing value) is skipped.
        db.exec("ROLLBACK TO syncRecord");
        db.exec("RELEASE syncRecord");
        ++result.skipped;
        qCWarning(lcSyncEngine, "skipped the sync file %s of %s: %s", qPrintable(file.name), qPrintable(file.device),
                  error.what());
      }
    }

    // ---- This device's changes ----
    std::int64_t seq = 0;
    {
      SQLite::Statement last(db, std::string("SELECT value FROM ") + kSyncSchema + ".syncState WHERE key = 'seq'");
      if (last.executeStep()) seq = last.getColumn(0).getInt64();
    }
    // Never below the clock in milliseconds: a pass that failed after writing its files leaves
    // numbers the next pass must pass, or the other side would take its files for seen.
    seq = std::max(seq, std::int64_t(now * 1000.0));
    SQLite::Statement changes(db, "SELECT tableName, rowID, changedAt FROM temp.syncDirty");
    while (changes.executeStep()) {
      SyncRecord record;
      record.table = QString::fromStdString(changes.getColumn(0).getString());
      record.id = QString::fromStdString(changes.getColumn(1).getString());
      if (!SyncRecord::isPlainName(record.id)) continue;
      const auto row = syncReadRow(sql, record.table, record.id);
      record.deleted = !row;
      if (row) record.fields = *row;
      record.device = device;
      record.seq = ++seq;
      const auto shared = syncShared(sql, record.recordName());
      record.base = shared ? shared->tag : QString();
      record.modifiedAt = std::max(changes.getColumn(2).getDouble(), 0.0);
      container.write(device, SyncRecord::fileName(record.recordName()), record.encode());
      syncRememberShared(sql, record.recordName(), record.versionTag(), record.fields, record.deleted, device);
      ++result.uploaded;
    }
    changes.reset();
    SQLite::Statement saveSeq(db, std::string("INSERT OR REPLACE INTO ") + kSyncSchema + ".syncState VALUES ('seq', ?)");
    saveSeq.bind(1, seq);
    saveSeq.exec();
    db.exec("DELETE FROM temp.syncDirty");
    db.exec("DELETE FROM temp.syncApplying");
  };
  co_await m_store.runDirectTransaction(pass);
  co_return result;
}

}  // namespace Wendrift
