#include "sync/engine/SyncEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <WendriftAI/RecordIdentifier.h>
#include <WendriftKit/Executor.h>
#include <WendriftKit/LoggingParts.h>

#include "sync/folder/SyncContainer.h"
#include "records/DocumentStructure.h"
#include "store/RecordQueries.h"
#include "store/Store.h"
#include "store/StoreSyncMetadata.h"
#include "store/StoreSyncTap.h"
#include "sync/engine/SyncRecord.h"

namespace Wendrift {
namespace {

Q_LOGGING_CATEGORY(lcSyncEngine, "com.wendrift.app.sync")

using Fields = QMap<QString, DatabaseValue>;
// The file an older build kept the metadata in, attached only while it is taken in.
constexpr const char* kLegacySchema = "syncmetaLegacy";
constexpr const char* kNowSQL = "(julianday('now') - 2440587.5) * 86400.0";

std::string syncQuoted(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  std::string quoted;
  quoted.reserve(std::size_t(utf8.size()) + 2);
  quoted.push_back('"');
  quoted.append(utf8.constData(), std::size_t(utf8.size()));
  quoted.push_back('"');
  return quoted;
}

std::optional<Fields> syncReadRow(Records::StatementCache& db, const QString& table, const QString& id) {
  std::optional<Fields> fields;
  db.forEachRow("SELECT * FROM main." + syncQuoted(table) + " WHERE id = ?", {id},
                [&](const QStringList& names, QList<DatabaseValue>& row) {
                  fields.emplace();
                  for (qsizetype i = 0; i < names.size(); ++i) fields->insert(names[i], row[i]);
                });
  return fields;
}

QStringList syncColumnList(SQLite::Database& db, const QString& table) {
  QStringList columns;
  SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?)");
  info.bind(1, table.toStdString());
  while (info.executeStep()) columns.append(QString::fromStdString(info.getColumn(0).getString()));
  return columns;
}

void syncWriteRow(Records::StatementCache& db, const QString& table, const Fields& fields) {
  std::string names, marks;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    if (!names.empty()) names.push_back(',');
    names.append(syncQuoted(it.key()));
    marks.append(marks.empty() ? "?" : ",?");
  }
  db.execute("INSERT OR REPLACE INTO main." + syncQuoted(table) + " (" + names + ") VALUES (" + marks + ")", fields.values());
}

// A row taken in as the store writes it: its columns' quoted names joined by commas, and their
// values in that order, the texts in UTF-8. Made while the files are read, off the store's thread.
struct SyncRowBinds {
  std::shared_ptr<const std::string> columns;
  std::vector<std::variant<std::monostate, std::int64_t, double, std::string>> values;
};

// The quoted column names of `fields` joined by commas; the same few sets come in every file of a
// pass, so each thread makes each set once and its records share it.
std::shared_ptr<const std::string> syncColumnsOf(const Fields& fields) {
  struct Known {
    QStringList keys;
    std::shared_ptr<const std::string> columns;
  };
  thread_local std::vector<Known> known;
  for (const Known& set : known) {
    if (std::equal(set.keys.cbegin(), set.keys.cend(), fields.keyBegin(), fields.keyEnd())) return set.columns;
  }
  std::string columns;
  for (auto it = fields.keyBegin(); it != fields.keyEnd(); ++it) {
    if (!columns.empty()) columns.push_back(',');
    columns.append(syncQuoted(*it));
  }
  auto made = std::make_shared<const std::string>(std::move(columns));
  if (known.size() < 32) known.push_back(Known{fields.keys(), made});
  return made;
}

SyncRowBinds syncRowBindsOf(const Fields& fields) {
  SyncRowBinds binds;
  binds.columns = syncColumnsOf(fields);
  binds.values.reserve(std::size_t(fields.size()));
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    if (const QString* text = std::get_if<QString>(&it.value())) {
      binds.values.emplace_back(text->toStdString());
    } else if (const std::int64_t* integer = std::get_if<std::int64_t>(&it.value())) {
      binds.values.emplace_back(*integer);
    } else if (const double* number = std::get_if<double>(&it.value())) {
      binds.values.emplace_back(*number);
    } else {
      binds.values.emplace_back(std::monostate());
    }
  }
  return binds;
}

// Writes rows taken in as they are, one statement per table and set of columns, prepared once for
// the pass: most files of a pass are rows of a few tables with the same columns.
class SyncRowWriter {
 public:
  explicit SyncRowWriter(SQLite::Database& db) : m_db(db) {}
  void write(const QString& table, const SyncRowBinds& row) {
    Prepared& prepared = m_byTable[table];
    if (!prepared.statement || (prepared.columns != row.columns && *prepared.columns != *row.columns)) {
      prepared.columns = row.columns;
      std::string marks;
      for (std::size_t i = 0; i < row.values.size(); ++i) marks.append(i == 0 ? "?" : ",?");
      prepared.statement = std::make_unique<SQLite::Statement>(
          m_db, "INSERT OR REPLACE INTO main." + syncQuoted(table) + " (" + *row.columns + ") VALUES (" + marks + ")");
    }
    SQLite::Statement& insert = *prepared.statement;
    int index = 1;
    for (const auto& value : row.values) {
      if (const std::string* text = std::get_if<std::string>(&value)) {
        insert.bindNoCopy(index, *text);
      } else if (const std::int64_t* integer = std::get_if<std::int64_t>(&value)) {
        insert.bind(index, *integer);
      } else if (const double* number = std::get_if<double>(&value)) {
        insert.bind(index, *number);
      } else {
        insert.bind(index);
      }
      ++index;
    }
    try {
      insert.exec();
      insert.reset();
    } catch (...) {
      // Reset, so that a refused row leaves no statement running for the rollback, nor its error
      // for the next row's reset.
      insert.tryReset();
      throw;
    }
  }

 private:
  struct Prepared {
    std::shared_ptr<const std::string> columns;
    std::unique_ptr<SQLite::Statement> statement;
  };
  SQLite::Database& m_db;
  std::map<QString, Prepared> m_byTable;
};

void syncDeleteRow(Records::StatementCache& db, const QString& table, const QString& id) {
  db.execute("DELETE FROM main." + syncQuoted(table) + " WHERE id = ?", {id});
}

// What a version's fields were, kept small: one 64-bit hash of each column with its value (its
// type included, as the values compare), sorted. Enough to tell whether a field of the row still
// holds, or now holds, that version's value, which is all a merge and the marks at attach ask.
using SyncHashes = std::vector<std::uint64_t>;

std::uint64_t syncFieldHash(const QString& column, const DatabaseValue& value) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](std::uint64_t unit) { h = (h ^ unit) * 0x100000001b3ULL; };
  for (const QChar c : column) mix(c.unicode());
  // Past every UTF-16 unit: the column's name ends here, and the value's type begins.
  mix(0x10000U + std::uint64_t(value.index()));
  if (const QString* text = std::get_if<QString>(&value)) {
    for (const QChar c : *text) mix(c.unicode());
  } else if (const std::int64_t* integer = std::get_if<std::int64_t>(&value)) {
    mix(std::uint64_t(*integer));
  } else if (const double* number = std::get_if<double>(&value)) {
    mix(std::bit_cast<std::uint64_t>(*number == 0.0 ? 0.0 : *number));  // -0 equals 0
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

SyncHashes syncHashesOf(const Fields& fields) {
  SyncHashes hashes;
  hashes.reserve(std::size_t(fields.size()));
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) hashes.push_back(syncFieldHash(it.key(), it.value()));
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// Whether the version held `value` in `column`.
bool syncHeld(const SyncHashes& hashes, const QString& column, const DatabaseValue& value) {
  return std::binary_search(hashes.cbegin(), hashes.cend(), syncFieldHash(column, value));
}

// Eight bytes each, least significant first, whatever the machine.
void syncHashBytes(const SyncHashes& hashes, char* out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (!hashes.empty()) std::memcpy(out, hashes.data(), hashes.size() * 8);
  } else {
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      for (std::size_t b = 0; b < 8; ++b) out[i * 8 + b] = char((hashes[i] >> (8 * b)) & 0xffU);
    }
  }
}

void syncHashBlob(const SyncHashes& hashes, std::string& blob) {
  blob.resize(hashes.size() * 8);
  syncHashBytes(hashes, blob.data());
}

SyncHashes syncHashesFromBlob(const SQLite::Column& column) {
  SyncHashes hashes;
  if (column.getType() != SQLITE_BLOB) return hashes;
  const auto* bytes = static_cast<const unsigned char*>(column.getBlob());
  const std::size_t count = std::size_t(column.getBytes()) / 8;
  hashes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t hash = 0;
    for (int b = 7; b >= 0; --b) hash = (hash << 8) | bytes[i * 8 + std::size_t(b)];
    hashes.push_back(hash);
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// The last version this side shared with the others: taken in from another device, or sent by
// this one (then `baseTag` and `baseFields` are the version it was made from).
struct SharedVersion {
  QString owner;
  std::int64_t seq = 0;
  SyncHashes fields;
  bool deleted = false;
  double at = 0;
  QString baseTag;
  SyncHashes baseFields;
  // "<device>:<seq>"; empty for a version an older build kept without one.
  QString tag() const { return seq > 0 ? owner + QLatin1Char(':') + QString::number(seq) : QString(); }
};

// The columns a shared version is read from, in this order, and the statement that writes one.
constexpr const char* kSyncSharedSQL =
    "SELECT ownerName, _isDeleted, seq, sharedAt, baseTag, fieldHashes, baseHashes FROM main.syncRecordMetadata WHERE recordName = ?";
constexpr const char* kSyncRememberSQL =
    "INSERT OR REPLACE INTO main.syncRecordMetadata (recordName, ownerName, _isDeleted, seq, sharedAt, baseTag, fieldHashes,"
    " baseHashes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

SharedVersion syncSharedAt(SQLite::Statement& query, int first) {
  SharedVersion shared;
  shared.owner = QString::fromStdString(query.getColumn(first).getString());
  shared.deleted = query.getColumn(first + 1).getInt64() != 0;
  shared.seq = query.getColumn(first + 2).getInt64();
  shared.at = query.getColumn(first + 3).getDouble();
  shared.baseTag = QString::fromStdString(query.getColumn(first + 4).getString());
  shared.fields = syncHashesFromBlob(query.getColumn(first + 5));
  shared.baseFields = syncHashesFromBlob(query.getColumn(first + 6));
  return shared;
}

// The version a row shares, over a statement prepared once for a whole pass from kSyncSharedSQL;
// none while the row never shared one.
std::optional<SharedVersion> syncSharedFrom(SQLite::Statement& query, const std::string& recordName) {
  query.reset();
  query.bind(1, recordName);
  if (!query.executeStep() || query.getColumn(2).isNull()) return std::nullopt;
  return syncSharedAt(query, 0);
}

// What a bound version's texts are kept in until its statement has run; kept for the next version
// bound there, so that binding one allocates nothing.
struct SyncSharedTexts {
  QString ownerOf;
  std::string owner;
  std::string baseTag;
  std::string fields;
  std::string baseFields;
};

// Binds the record name and the version at parameters `first` to `first + 7`, in the order of
// kSyncRememberSQL's columns, copying nothing: the texts are held in `held`.
void syncBindShared(SQLite::Statement& statement, int first, const std::string& recordName, const SharedVersion& shared,
                    SyncSharedTexts& held) {
  if (held.owner.empty() || held.ownerOf != shared.owner) {
    held.ownerOf = shared.owner;
    held.owner = shared.owner.toStdString();
  }
  held.baseTag = shared.baseTag.toStdString();
  syncHashBlob(shared.fields, held.fields);
  syncHashBlob(shared.baseFields, held.baseFields);
  statement.bindNoCopy(first, recordName);
  statement.bindNoCopy(first + 1, held.owner);
  statement.bind(first + 2, shared.deleted ? 1 : 0);
  statement.bind(first + 3, shared.seq);
  statement.bind(first + 4, shared.at);
  if (held.baseTag.empty()) {
    statement.bind(first + 5);
  } else {
    statement.bindNoCopy(first + 5, held.baseTag);
  }
  for (const auto& [index, blob] : {std::pair<int, const std::string*>(first + 6, &held.fields), {first + 7, &held.baseFields}}) {
    if (blob->empty()) {
      statement.bind(index);
    } else {
      statement.bindNoCopy(index, static_cast<const void*>(blob->data()), int(blob->size()));
    }
  }
}

// A version taken in from another device, which has no base: the record name, owner, deletion,
// sequence number, time and field hashes, six parameters; the base's columns are NULL in the
// statement itself, two binds fewer for each of a pass's many rows.
constexpr const char* kSyncTakenRowSQL = "(?, ?, ?, ?, ?, NULL, ?, NULL)";
constexpr int kSyncTakenParameters = 6;
// Writes the version of `recordName` through a statement of kSyncRememberSQL's parameters.
void syncWriteShared(SQLite::Statement& statement, const std::string& recordName, const SharedVersion& shared) {
  SyncSharedTexts held;
  statement.reset();
  syncBindShared(statement, 1, recordName, shared, held);
  statement.exec();
}

// The versions a pass takes in, held per row until every record is in, then written in the order
// of their names: a pass's records come in no order of their names, which would insert into the
// metadata's tree all over it (pages split half full, each one written to the log again at every
// change). A record finds the version an earlier file of its row took in by position, with no
// lookup by name. What is written of each version is also packed, as it is taken in, into one
// buffer in the form it is bound in: the write then reads that buffer, not the names and hashes
// the pool's threads made, each in memory of its own and met again in an order of their own.
class SyncTakenVersions {
 public:
  // `recordNames[i]` is where the record name of the pass's file i is once the file is checked;
  // `rowOf[i]` the first file of its row. The names live as long as this.
  SyncTakenVersions(SQLite::Database& db, std::vector<const std::string*> recordNames, std::vector<std::size_t> rowOf)
      : m_db(db),
        m_names(std::move(recordNames)),
        m_row(std::move(rowOf)),
        m_packedAt(m_names.size(), kNone),
        m_versions(m_names.size()) {
    m_keys.reserve(m_names.size());
    m_packed.reserve(m_names.size() * 96);
  }
  // The version a record taken in earlier in this pass left for the row of file `i`; null when
  // none did.
  const SharedVersion* find(std::size_t i) const {
    const std::optional<SharedVersion>& version = m_versions[m_row[i]];
    return version ? &*version : nullptr;
  }
  // The version of file `i`, taken in from another device; `hashes` those of its fields.
  void take(std::size_t i, const SyncRecord& record, SyncHashes hashes) {
    const std::size_t row = m_row[i];
    m_undo = Undo{row, std::move(m_versions[row]), m_packedAt[row], m_packed.size(), m_keys.size()};
    if (m_owner.empty() || m_ownerOf != record.device) {
      m_ownerOf = record.device;
      m_owner = record.device.toStdString();
    }
    m_packedAt[row] = pack(row, *m_names[i], record, hashes);
    SharedVersion& taken = m_versions[row].emplace();
    taken.owner = record.device;
    taken.seq = record.seq;
    taken.deleted = record.deleted;
    taken.at = record.modifiedAt;
    taken.fields = std::move(hashes);
  }
  // Forgets the last `take`, rolled back with its record's savepoint.
  void undo() {
    if (!m_undo) return;
    m_versions[m_undo->row] = std::move(m_undo->previous);
    m_packedAt[m_undo->row] = m_undo->packedAt;
    m_packed.resize(m_undo->packedSize);
    m_keys.resize(m_undo->keyCount);
    m_undo.reset();
  }
  // Before each record: what `undo` may take back is that record's own `take`.
  void beginRecord() { m_undo.reset(); }
  // Writes every version taken in, many to a statement: each statement run costs about as much
  // again as the row it writes. Throws the database error.
  void write() {
    constexpr int kBatch = 64;
    const char* const packed = m_packed.data();
    // A version taken in again later in the pass (a row's file of another device) left its
    // earlier one behind.
    std::erase_if(m_keys, [this](const Key& key) { return m_packedAt[key.row] != key.at; });
    std::sort(m_keys.begin(), m_keys.end(), [packed](const Key& l, const Key& r) {
      if (l.high != r.high) return l.high < r.high;
      if (l.low != r.low) return l.low < r.low;
      return std::strcmp(packed + l.at + sizeof(Head), packed + r.at + sizeof(Head)) < 0;
    });
    const auto statementOf = [this](int count) {
      std::string sql(kSyncRememberSQL);
      sql.resize(sql.rfind('('));
      for (int row = 0; row < count; ++row) sql.append(row == 0 ? kSyncTakenRowSQL : std::string(", ") + kSyncTakenRowSQL);
      return std::make_unique<SQLite::Statement>(m_db, sql);
    };
    std::unique_ptr<SQLite::Statement> batch;
    std::unique_ptr<SQLite::Statement> single;
    std::size_t next = 0;
    while (next < m_keys.size()) {
      const bool whole = m_keys.size() - next >= std::size_t(kBatch);
      std::unique_ptr<SQLite::Statement>& statement = whole ? batch : single;
      if (!statement) statement = statementOf(whole ? kBatch : 1);
      statement->reset();
      for (int row = 0; row < (whole ? kBatch : 1); ++row, ++next) bindPacked(*statement, 1 + row * kSyncTakenParameters, m_keys[next].at);
      statement->exec();
    }
  }
  // The versions, for the caller to free once written.
  std::vector<std::optional<SharedVersion>> release() { return std::move(m_versions); }

 private:
  static constexpr std::size_t kNone = std::size_t(-1);
  // A packed version: this head, then the record name and the owner, each ended by a zero (record
  // names and devices are plain names, which hold none), then the field hashes' blob, padded to
  // eight bytes.
  struct Head {
    std::int64_t seq;
    double at;
    std::uint32_t nameSize;
    std::uint32_t ownerSize;
    std::uint32_t hashBytes;
    std::uint32_t deleted;
  };
  // By name. The first sixteen bytes in two integers, as memcmp orders them: most comparisons end
  // there, without reading the names themselves.
  struct Key {
    std::uint64_t high;
    std::uint64_t low;
    std::size_t at;   // where the version is packed
    std::size_t row;  // its row's first file
  };
  struct Undo {
    std::size_t row;
    std::optional<SharedVersion> previous;
    std::size_t packedAt;
    std::size_t packedSize;
    std::size_t keyCount;
  };

  std::size_t pack(std::size_t row, const std::string& name, const SyncRecord& record, const SyncHashes& hashes) {
    const Head head{record.seq, record.modifiedAt, std::uint32_t(name.size()), std::uint32_t(m_owner.size()),
                    std::uint32_t(hashes.size() * 8), record.deleted ? 1U : 0U};
    const std::size_t at = m_packed.size();
    const std::size_t size = sizeof(Head) + name.size() + 1 + m_owner.size() + 1 + head.hashBytes;
    m_packed.resize(at + ((size + 7) & ~std::size_t(7)));
    char* out = m_packed.data() + at;
    std::memcpy(out, &head, sizeof(Head));
    out += sizeof(Head);
    std::memcpy(out, name.c_str(), name.size() + 1);
    out += name.size() + 1;
    std::memcpy(out, m_owner.c_str(), m_owner.size() + 1);
    out += m_owner.size() + 1;
    syncHashBytes(hashes, out);
    Key key{0, 0, at, row};
    for (std::size_t b = 0; b < 16; ++b) {
      std::uint64_t& half = b < 8 ? key.high : key.low;
      half = (half << 8) | (b < name.size() ? static_cast<unsigned char>(name[b]) : 0U);
    }
    m_keys.push_back(key);
    return at;
  }

  // Binds the version packed at `at` to parameters `first` to `first + 5`, in the order of
  // kSyncTakenRowSQL's, copying nothing: the buffer outlives the statement's run.
  void bindPacked(SQLite::Statement& statement, int first, std::size_t at) const {
    Head head;
    const char* in = m_packed.data() + at;
    std::memcpy(&head, in, sizeof(Head));
    const char* name = in + sizeof(Head);
    const char* owner = name + head.nameSize + 1;
    const char* hashes = owner + head.ownerSize + 1;
    statement.bindNoCopy(first, name);
    statement.bindNoCopy(first + 1, owner);
    statement.bind(first + 2, int(head.deleted));
    statement.bind(first + 3, head.seq);
    statement.bind(first + 4, head.at);
    if (head.hashBytes == 0) {
      statement.bind(first + 5);
    } else {
      statement.bindNoCopy(first + 5, static_cast<const void*>(hashes), int(head.hashBytes));
    }
  }

  SQLite::Database& m_db;
  std::vector<const std::string*> m_names;
  std::vector<std::size_t> m_row;       // per file: the first file of its row
  std::vector<std::size_t> m_packedAt;  // at the row's first file: where its latest version is packed
  std::vector<std::optional<SharedVersion>> m_versions;  // at the row's first file
  std::vector<Key> m_keys;              // one a packed version, in the order taken
  std::string m_packed;
  QString m_ownerOf;
  std::string m_owner;  // m_ownerOf in UTF-8
  std::optional<Undo> m_undo;
};

// An older build kept each shared version whole: the record file taken in, or the tag, time and
// fields of a version sent with those of its base.
SharedVersion syncConvertedVersion(const std::string& text, const QString& owner, bool deleted) {
  SharedVersion shared;
  shared.owner = owner;
  shared.deleted = deleted;
  const nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
  if (!stored.is_object()) return shared;
  const auto fieldsOf = [&stored](const char* key) {
    const auto it = stored.find(key);
    if (it == stored.end()) return SyncHashes();
    const auto fields = SyncRecord::fieldsFromJSON(*it);
    return fields ? syncHashesOf(*fields) : SyncHashes();
  };
  const auto seqOf = [](const std::string& tag) {
    const std::size_t colon = tag.rfind(':');
    return colon == std::string::npos ? std::int64_t(0) : std::int64_t(std::atoll(tag.c_str() + colon + 1));
  };
  const auto textOf = [&stored](const char* key) {
    const auto it = stored.find(key);
    return it != stored.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto numberOf = [&stored](const char* key) {
    const auto it = stored.find(key);
    return it != stored.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  shared.fields = fieldsOf("fields");
  if (stored.contains("seq")) {
    const auto seq = stored.find("seq");
    shared.seq = seq->is_number_integer() ? seq->get<std::int64_t>() : 0;
    shared.at = numberOf("modifiedAt");
    return shared;
  }
  shared.seq = seqOf(textOf("tag"));
  shared.at = numberOf("at");
  shared.baseTag = QString::fromStdString(textOf("baseTag"));
  shared.baseFields = fieldsOf("baseFields");
  return shared;
}

// Before another version takes the place of one taken in from a device: what was seen of that
// device, so its file is not taken in again. `markSeen` inserts (device, record name, seq).
void syncDisplaced(SQLite::Statement& markSeen, const std::optional<SharedVersion>& shared, const std::string& recordName,
                   const QString& device) {
  if (!shared || shared->owner == device || shared->seq <= 0) return;
  markSeen.reset();
  markSeen.bind(1, shared->owner.toStdString());
  markSeen.bind(2, recordName);
  markSeen.bind(3, shared->seq);
  markSeen.exec();
}

// A row this pass made or merged goes up with it like any local change.
void syncMarkDirty(Records::StatementCache& db, const QString& table, const QString& id, double at) {
  db.execute("INSERT OR REPLACE INTO main.syncDirty VALUES (?, ?, ?)", {table, id, at});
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

// The same id on every device that derives it from the same seed.
QString syncDerivedID(const QString& seed) {
  static const QUuid kNamespace = QUuid::fromString(QStringLiteral("{5b0f3c1e-8a51-4d0f-9a57-3f1d2a6c9e44}"));
  return QUuid::createUuidV5(kNamespace, seed).toString(QUuid::WithoutBraces);
}

// What the losing side of one document's conflicts held: its version of the tab's fields and of
// the cells' sources, and the version tags they came from (an empty tag: a version not yet sent).
struct SyncCopyPlan {
  Fields tabFields;
  QHash<QString, QString> sources;
  QStringList tags;
};

// The losing side's document, kept as a tab "<its title> (conflict)" holding its cells.
void syncCopyDocument(Records::StatementCache& db, const QString& tabID, const QString& loser, const SyncCopyPlan& plan,
                      double at) {
  auto tab = syncReadRow(db, QStringLiteral("tab"), tabID);
  if (!tab) return;
  for (auto it = plan.tabFields.cbegin(); it != plan.tabFields.cend(); ++it) tab->insert(it.key(), it.value());
  QStringList tags = plan.tags;
  tags.sort();
  const QString newTab = tags.contains(QString())
                             ? WendriftAI::uuidV7String()
                             : syncDerivedID(QStringLiteral("conflict|") + tabID + QLatin1Char('|') + loser + QLatin1Char('|') +
                                             tags.join(QLatin1Char(',')));
  tab->insert(QStringLiteral("id"), newTab);
  tab->insert(QStringLiteral("title"), (syncText(*tab, "title") + QStringLiteral(" (conflict)")).left(256));
  std::int64_t position = 1;
  db.forEachRow("SELECT COALESCE(MAX(position), 0) + 1 FROM main.tab WHERE profileID = ? AND id <> ?",
                {syncText(*tab, "profileID"), newTab}, [&](const QStringList&, QList<DatabaseValue>& row) {
                  if (const std::int64_t* value = std::get_if<std::int64_t>(&row[0])) position = *value;
                });
  tab->insert(QStringLiteral("position"), position);
  syncWriteRow(db, QStringLiteral("tab"), *tab);
  syncMarkDirty(db, QStringLiteral("tab"), newTab, at);
  const auto document = syncReadRow(db, QStringLiteral("document"), tabID);
  if (!document) return;
  auto structure = DocumentStructure::fromJSON(syncText(*document, "structureJSON"));
  if (!structure) return;
  QList<std::pair<QString, QString>> newIDs;
  for (CellStub& stub : structure->cells) {
    const QString fresh = syncDerivedID(newTab + QStringLiteral("|cell|") + stub.id);
    newIDs.append({stub.id, fresh});
    stub.id = fresh;
  }
  for (ParamStub& parameter : structure->parameters) parameter.id = syncDerivedID(newTab + QStringLiteral("|parameter|") + parameter.id);
  syncWriteRow(db, QStringLiteral("document"),
               Fields{{QStringLiteral("id"), newTab}, {QStringLiteral("structureJSON"), structure->jsonString()}});
  syncMarkDirty(db, QStringLiteral("document"), newTab, at);
  for (const auto& [cellID, fresh] : newIDs) {
    QString source;
    if (const auto kept = plan.sources.constFind(cellID); kept != plan.sources.cend()) {
      source = *kept;
    } else if (const auto content = syncReadRow(db, QStringLiteral("cellContent"), cellID)) {
      source = syncText(*content, "source");
    }
    syncWriteRow(db, QStringLiteral("cellContent"),
                 Fields{{QStringLiteral("id"), fresh}, {QStringLiteral("documentID"), newTab}, {QStringLiteral("source"), source}});
    syncMarkDirty(db, QStringLiteral("cellContent"), fresh, at);
  }
}

// Runs `check` over the entries of each slice (slice k: entries `starts[k]` to `starts[k + 1]`, the
// last to the end) on the utility pool's threads and the calling one, and `take(first, last)` on
// the calling thread over each slice in order as soon as its entries are checked, so the caller
// works on the checked slices while the pool checks the rest. The caller checks slices too when
// the next one to take is not ready, so a pool busy elsewhere only leaves it the whole work.
// `check` must not throw; when `take` throws, the call returns (rethrowing) once no pool thread
// touches the entries any more.
template <class Entry, class Check, class Take>
void syncInSlicesInOrder(std::vector<Entry>& entries, const std::vector<std::size_t>& starts, const Check& check, const Take& take) {
  const std::size_t slices = starts.size();
  const auto endOf = [&starts, count = entries.size()](std::size_t slice) {
    return slice + 1 < starts.size() ? starts[slice + 1] : count;
  };
  if (slices <= 1) {
    for (Entry& entry : entries) check(entry);
    if (slices == 1) take(std::size_t(0), entries.size());
    return;
  }
  struct Progress {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> done;  // per slice, under `lock`
    std::size_t doneCount = 0;
  };
  auto progress = std::make_shared<Progress>();
  progress->done.assign(slices, false);
  const auto checkSlice = [&entries, &check, &endOf](std::size_t slice, Progress& state, std::size_t first) {
    for (std::size_t i = first; i < endOf(slice); ++i) check(entries[i]);
    std::lock_guard guard(state.lock);
    state.done[slice] = true;
    ++state.doneCount;
    state.changed.notify_all();
  };
  // A pool thread may start this after the call returned: it then claims no slice, and touches
  // neither the entries nor `check`, which live only as long as the call.
  auto work = [progress, slices, checkSlice = &checkSlice, starts = &starts] {
    for (std::size_t slice; (slice = progress->next.fetch_add(1)) < slices;) (*checkSlice)(slice, *progress, (*starts)[slice]);
  };
  // Whatever way the call ends: no slice is claimed any more, and those claimed are done.
  struct Closing {
    Progress& state;
    std::size_t slices;
    ~Closing() {
      const std::size_t claimed = std::min(state.next.exchange(slices), slices);
      std::unique_lock guard(state.lock);
      state.changed.wait(guard, [&] { return state.doneCount == claimed; });
    }
  } closing{*progress, slices};
  for (std::size_t helper = 0; helper < std::min<std::size_t>(3, slices - 1); ++helper) {
    WendriftKit::ThreadPoolExecutor::shared().post(work);
  }
  for (std::size_t slice = 0; slice < slices;) {
    bool ready = false;
    {
      std::lock_guard guard(progress->lock);
      ready = progress->done[slice];
    }
    if (ready) {
      take(starts[slice], endOf(slice));
      ++slice;
      continue;
    }
    if (const std::size_t claimed = progress->next.fetch_add(1); claimed < slices) {
      checkSlice(claimed, *progress, starts[claimed]);
      continue;
    }
    std::unique_lock guard(progress->lock);
    progress->changed.wait(guard, [&] { return bool(progress->done[slice]); });
  }
}

// "<id>:<table>" back into its parts; none for a name of no synced table.
std::optional<std::pair<QString, QString>> syncSplitName(const QString& recordName) {
  const qsizetype colon = recordName.lastIndexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  const QString table = recordName.mid(colon + 1);
  if (!StoreSyncTap::syncedTables().contains(table)) return std::nullopt;
  return std::pair<QString, QString>(recordName.left(colon), table);
}

bool syncTableExists(SQLite::Database& db, const char* schema, const char* table) {
  SQLite::Statement query(db, std::string("SELECT 1 FROM ") + schema + ".sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  return query.executeStep();
}

void syncCreateTables(SQLite::Database& db) {
  StoreSyncMetadata::createSchema(db);
  db.exec("CREATE TABLE IF NOT EXISTS main.syncSeen (device TEXT NOT NULL, recordName TEXT NOT NULL, seq INTEGER NOT NULL,"
          " PRIMARY KEY (device, recordName)) WITHOUT ROWID");
  db.exec("CREATE TABLE IF NOT EXISTS main.syncState (key TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  db.exec("CREATE TABLE IF NOT EXISTS main.syncDirty (tableName TEXT NOT NULL, rowID TEXT NOT NULL, changedAt REAL NOT NULL,"
          " PRIMARY KEY (tableName, rowID)) WITHOUT ROWID");
  db.exec("CREATE TABLE IF NOT EXISTS main.syncUploaded (recordName TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID");
  db.exec("CREATE TABLE IF NOT EXISTS main.syncKept (recordName TEXT PRIMARY KEY NOT NULL, fields TEXT NOT NULL, at REAL NOT NULL)");
  db.exec("CREATE TABLE IF NOT EXISTS main.syncOutbox (recordName TEXT PRIMARY KEY NOT NULL, seq INTEGER NOT NULL,"
          " fileName TEXT NOT NULL, bytes BLOB NOT NULL)");
}

// An older build kept the metadata in a file of its own beside the store, which a kill could leave
// out of step with the store: what it holds is taken in once (rows the store already knows win),
// then the file goes.
void syncTakeInLegacyFile(SQLite::Database& db, const QString& path) {
  if (!QFileInfo::exists(path)) return;
  {
    SQLite::Statement attach(db, std::string("ATTACH DATABASE ? AS ") + kLegacySchema);
    attach.bind(1, path.toStdString());
    attach.exec();
  }
  try {
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    for (const char* table : {StoreSyncMetadata::kRecordTable, StoreSyncMetadata::kPendingTable, "syncSeen", "syncState"}) {
      if (!syncTableExists(db, kLegacySchema, table)) continue;
      // The file's versions are whole, as the store's own were: converted with them.
      const std::string columns = table == std::string(StoreSyncMetadata::kRecordTable)
                                      ? "(recordName, zoneName, ownerName, lastKnownServerRecord, _isDeleted)"
                                      : "";
      const std::string selected = columns.empty() ? "*" : columns.substr(1, columns.size() - 2);
      db.exec(std::string("INSERT OR IGNORE INTO main.") + table + " " + columns + " SELECT " + selected + " FROM " +
              kLegacySchema + "." + table);
    }
    transaction.commit();
  } catch (...) {
    db.exec(std::string("DETACH DATABASE ") + kLegacySchema);
    throw;
  }
  db.exec(std::string("DETACH DATABASE ") + kLegacySchema);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QLatin1String(suffix));
}

// An older build kept each shared version whole in `lastKnownServerRecord` (its record file, or
// what it sent with its base), the row's size again for every synced row, in a table with a rowid
// and an index of its names. The table is rebuilt in its current form and every such version
// converted, in one transaction: a kill leaves the old form, which the next attach converts.
void syncConvertMetadata(SQLite::Database& db) {
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  if (!syncColumnList(db, StoreSyncMetadata::kRecordTable).contains(QStringLiteral("fieldHashes"))) {
    db.exec(std::string("ALTER TABLE main.") + StoreSyncMetadata::kRecordTable + " RENAME TO syncRecordMetadataOlder");
    StoreSyncMetadata::createSchema(db);
    db.exec(std::string("INSERT INTO main.") + StoreSyncMetadata::kRecordTable +
            " (recordName, zoneName, ownerName, lastKnownServerRecord, _isDeleted) SELECT recordName, zoneName, ownerName,"
            " lastKnownServerRecord, _isDeleted FROM main.syncRecordMetadataOlder");
    db.exec("DROP TABLE main.syncRecordMetadataOlder");
  }
  std::vector<std::pair<std::string, SharedVersion>> converted;
  {
    SQLite::Statement older(db, std::string("SELECT recordName, lastKnownServerRecord, ownerName, _isDeleted FROM main.") +
                                    StoreSyncMetadata::kRecordTable + " WHERE lastKnownServerRecord IS NOT NULL");
    while (older.executeStep()) {
      converted.emplace_back(older.getColumn(0).getString(),
                             syncConvertedVersion(older.getColumn(1).getString(), QString::fromStdString(older.getColumn(2).getString()),
                                                  older.getColumn(3).getInt64() != 0));
    }
  }
  SQLite::Statement write(db, std::string("UPDATE main.") + StoreSyncMetadata::kRecordTable +
                                  " SET ownerName = ?2, _isDeleted = ?3, seq = ?4, sharedAt = ?5, baseTag = ?6, fieldHashes = ?7,"
                                  " baseHashes = ?8, lastKnownServerRecord = NULL WHERE recordName = ?1");
  for (const auto& [name, shared] : converted) {
    syncWriteShared(write, name, shared);
  }
  transaction.commit();
}

// The triggers that mark each local change of a synced row of `tables` for upload, in the change's
// own transaction; `create` false drops them. A pass drops those of the tables it writes, for its
// own writes, which it marks itself, and makes them again before it commits (a pass rolled back
// keeps them). Each trigger made or dropped is a change of the connection's schema, which every
// prepared statement then compiles again: a pass touches the triggers of no table it leaves alone.
void syncMarkingTriggers(SQLite::Database& db, const QStringList& tables, bool create) {
  for (const QString& table : tables) {
    const std::string t = table.toStdString();
    if (!create) {
      for (const char* change : {"insert", "update", "delete"}) {
        db.exec("DROP TRIGGER IF EXISTS temp.syncDirty_" + t + "_" + change);
      }
      continue;
    }
    // Unqualified: a trigger may not name a schema; the connection has no TEMP table of that name.
    // No statement of it can meet a conflict: an outer statement's conflict clause (an upsert,
    // INSERT OR IGNORE) would take the place of the trigger's own and fail or drop the mark.
    const auto mark = [&t](const std::string& id, const std::string& guard) {
      const std::string row = "tableName = '" + t + "' AND rowID = " + id;
      return "UPDATE syncDirty SET changedAt = " + std::string(kNowSQL) + " WHERE " + row + guard + "; " +
             "INSERT INTO syncDirty SELECT '" + t + "', " + id + ", " + kNowSQL + " WHERE NOT EXISTS (SELECT 1 FROM syncDirty WHERE " +
             row + ")" + guard + "; ";
    };
    db.exec("CREATE TEMP TRIGGER IF NOT EXISTS syncDirty_" + t + "_insert AFTER INSERT ON main.\"" + t + "\" BEGIN " +
            mark("NEW.id", "") + "END");
    db.exec("CREATE TEMP TRIGGER IF NOT EXISTS syncDirty_" + t + "_update AFTER UPDATE ON main.\"" + t + "\" BEGIN " +
            mark("NEW.id", "") + mark("OLD.id", " AND OLD.id <> NEW.id") + "END");
    db.exec("CREATE TEMP TRIGGER IF NOT EXISTS syncDirty_" + t + "_delete AFTER DELETE ON main.\"" + t + "\" BEGIN " +
            mark("OLD.id", "") + "END");
  }
}

// What a group of rows last held here, for an edit of one of its cells that beats the deletion of
// the rest (table syncKept): a tab's and a document's row as they were deleted ("<id>:tab",
// "<id>:document", the row's fields as JSON), and a cell's place in its document as it left it
// ("<cell id>:cellStub", its stub's JSON). Kept by TEMP triggers of the store's own writes and by
// the pass before it replaces a document; what is older than kSyncKeptSeconds goes.
constexpr double kSyncKeptSeconds = 90.0 * 86400.0;

// The stubs of the structure `oldJSON` (an SQL expression) whose ids `newJSON` does not hold, as
// (name, stub) rows; a text that is not JSON holds none, so no save can fail on it.
std::string syncDroppedStubsSQL(const std::string& oldJSON, const std::string& newJSON) {
  const auto cellsOf = [](const std::string& json) {
    return "json_each(CASE WHEN json_valid(" + json + ") THEN " + json + " ELSE '{}' END, '$.cells')";
  };
  return "SELECT json_extract(value, '$.id') || ':cellStub' AS name, value AS stub FROM " + cellsOf(oldJSON) +
         " WHERE json_type(value) = 'object' AND json_type(value, '$.id') = 'text' AND json_extract(value, '$.id') NOT IN"
         " (SELECT json_extract(value, '$.id') FROM " + cellsOf(newJSON) + " WHERE json_type(value, '$.id') = 'text')";
}

// The TEMP triggers that keep a deleted tab's or document's row, and the stubs a document's update
// drops. No statement of them can meet a conflict (see syncMarkingTriggers): a kept row is deleted
// before it is written again.
void syncKeepingTriggers(SQLite::Database& db) {
  for (const char* table : {"tab", "document"}) {
    std::string object;
    for (const QString& column : syncColumnList(db, QString::fromLatin1(table))) {
      const std::string c = column.toStdString();
      object += (object.empty() ? "" : ", ") + std::string("'") + c + "', OLD.\"" + c + "\"";
    }
    const std::string name = std::string("OLD.id || ':") + table + "'";
    db.exec(std::string("CREATE TEMP TRIGGER IF NOT EXISTS syncKept_") + table + "_delete AFTER DELETE ON main.\"" + table +
            "\" BEGIN DELETE FROM syncKept WHERE recordName = " + name + "; INSERT INTO syncKept VALUES (" + name +
            ", json_object(" + object + "), " + kNowSQL + "); END");
  }
  const std::string dropped = syncDroppedStubsSQL("OLD.structureJSON", "NEW.structureJSON");
  db.exec("CREATE TEMP TRIGGER IF NOT EXISTS syncKept_document_update AFTER UPDATE OF structureJSON ON main.document BEGIN "
          "DELETE FROM syncKept WHERE recordName IN (SELECT name FROM (" + dropped + ")); "
          "INSERT INTO syncKept SELECT name, stub, " + kNowSQL + " FROM (" + dropped + "); END");
}

// Before the pass replaces document `id` with a version whose structure is `structureJSON`: the
// stubs that version drops are kept.
void syncKeepDroppedStubs(Records::StatementCache& db, const QString& id, const QString& structureJSON) {
  db.execute("INSERT OR REPLACE INTO main.syncKept SELECT name, stub, " + std::string(kNowSQL) + " FROM (" +
                 syncDroppedStubsSQL("(SELECT structureJSON FROM main.document WHERE id = ?1)", "?2") + ")",
             {id, structureJSON});
}

// What syncKept holds under `name`, read back as the fields of a row; none when nothing or
// nothing readable is kept.
std::optional<Fields> syncKeptFields(Records::StatementCache& db, const QString& name) {
  std::optional<Fields> fields;
  db.forEachRow("SELECT fields FROM main.syncKept WHERE recordName = ?", {name}, [&](const QStringList&, QList<DatabaseValue>& row) {
    const QString* text = std::get_if<QString>(&row[0]);
    if (!text) return;
    const nlohmann::json object = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (object.is_object()) fields = SyncRecord::fieldsFromJSON(object);
  });
  return fields;
}

// An edit of cell `cellID` beat the deletion of its tab, its document or its place in the
// document: what of its group is gone comes back as this side last had it (the tab out of the
// Trash, the document with the cells it still has), and the cell takes its place in the document
// again, where it stood when known. Both sides of such a meeting come back to the same rows. What
// comes back goes up like any change.
void syncReviveCell(Records::StatementCache& db, const QString& cellID, double now) {
  const auto cell = syncReadRow(db, QStringLiteral("cellContent"), cellID);
  if (!cell) return;
  const QString tabID = syncText(*cell, "documentID");
  if (!syncReadRow(db, QStringLiteral("tab"), tabID)) {
    auto tab = syncKeptFields(db, StoreSyncMetadata::recordName(tabID, QStringLiteral("tab")));
    if (!tab || syncText(*tab, "id") != tabID) {
      qCWarning(lcSyncEngine, "the edited cell %s has no tab to come back to", qPrintable(cellID));
      return;
    }
    if (tab->contains(QStringLiteral("deletedAt"))) tab->insert(QStringLiteral("deletedAt"), std::monostate());
    syncWriteRow(db, QStringLiteral("tab"), *tab);
    syncMarkDirty(db, QStringLiteral("tab"), tabID, now);
  }
  std::optional<Fields> document = syncReadRow(db, QStringLiteral("document"), tabID);
  bool changed = !document;
  std::optional<DocumentStructure> structure;
  if (document) {
    structure = DocumentStructure::fromJSON(syncText(*document, "structureJSON"));
    if (!structure) return;  // a structure this build cannot read is left as it is
  } else {
    document = syncKeptFields(db, StoreSyncMetadata::recordName(tabID, QStringLiteral("document")));
    if (document && syncText(*document, "id") == tabID) structure = DocumentStructure::fromJSON(syncText(*document, "structureJSON"));
    if (!structure) {
      document = Fields{{QStringLiteral("id"), tabID}};
      structure.emplace();
    }
    // The cells the deletion took are gone: their places with them.
    QSet<QString> present;
    db.forEachRow("SELECT id FROM main.cellContent WHERE documentID = ?", {tabID}, [&](const QStringList&, QList<DatabaseValue>& row) {
      if (const QString* id = std::get_if<QString>(&row[0])) present.insert(*id);
    });
    structure->cells.removeIf([&present](const CellStub& stub) { return !present.contains(stub.id); });
  }
  if (std::none_of(structure->cells.cbegin(), structure->cells.cend(), [&cellID](const CellStub& stub) { return stub.id == cellID; })) {
    CellStub stub{cellID, QStringLiteral("sql"), 0, QStringLiteral("visible")};
    db.forEachRow("SELECT fields FROM main.syncKept WHERE recordName = ?", {cellID + QStringLiteral(":cellStub")},
                  [&](const QStringList&, QList<DatabaseValue>& row) {
                    const QString* text = std::get_if<QString>(&row[0]);
                    if (!text) return;
                    const auto kept = DocumentStructure::fromJSON(QStringLiteral("{\"cells\":[") + *text + QStringLiteral("],\"parameters\":[]}"));
                    if (kept && kept->cells.size() == 1 && kept->cells.front().id == cellID) stub = kept->cells.front();
                  });
    std::int64_t last = 0;
    bool taken = false;
    for (const CellStub& other : structure->cells) {
      last = std::max(last, other.ordinal);
      taken = taken || other.ordinal == stub.ordinal;
    }
    if (stub.ordinal <= 0 || taken) stub.ordinal = last + 1;
    const auto at = std::find_if(structure->cells.begin(), structure->cells.end(),
                                 [&stub](const CellStub& other) { return other.ordinal > stub.ordinal; });
    structure->cells.insert(at, stub);
    changed = true;
  }
  if (!changed) return;
  document->insert(QStringLiteral("structureJSON"), structure->jsonString());
  syncWriteRow(db, QStringLiteral("document"), *document);
  syncMarkDirty(db, QStringLiteral("document"), tabID, now);
}

// One record file of this device, journaled (table syncOutbox) in the transaction that made its
// version and written to the container only once that transaction has committed: a pass killed
// before its commit leaves no file of a version the store never kept, one killed after it leaves
// the journal, which the next pass writes first.
struct SyncOutgoing {
  std::string recordName;
  std::int64_t seq = 0;
  QString fileName;
  QByteArray bytes;
};

// Rows sent in one transaction: about as long as a save may wait behind an upload.
constexpr int kSyncUploadSlice = 256;

// Writes committed versions' files, off the store's thread, then takes them off the journal (a
// version journaled under the same name since stays). Throws the container or database error;
// what was not taken off is written again by the next pass.
WendriftKit::Task<void> syncWriteOutgoing(Store& store, std::shared_ptr<SyncContainer> container, QString device,
                                          std::vector<SyncOutgoing> files) {
  if (files.empty()) co_return;
  auto writeAll = [&container, &device, &files] {
    for (const SyncOutgoing& file : files) container->write(device, file.fileName, file.bytes);
  };
  co_await WendriftKit::ThreadPoolExecutor::shared().run(writeAll);
  auto written = [&files](SQLite::Database& db) {
    SQLite::Statement remove(db, "DELETE FROM main.syncOutbox WHERE recordName = ? AND seq = ?");
    for (const SyncOutgoing& file : files) {
      remove.reset();
      remove.bind(1, file.recordName);
      remove.bind(2, file.seq);
      remove.exec();
    }
  };
  co_await store.runDirectTransaction(written);
}


// ---- A pass: other devices' versions ----

// What the store says when a pass begins, read once: the rows changed here, what was seen of
// every device, the rows that share a version and each table's columns. Not changed while the
// pass runs, so the checking threads read it too.
struct SyncPassState {
  QHash<QString, double> dirty;  // record name -> when it changed here
  QHash<QString, QHash<QString, std::int64_t>> seenByDevice;
  QSet<QString> sharedNames;
  QHash<QString, QSet<QString>> columnsByTable;
};

SyncPassState syncReadPassState(SQLite::Database& db, const QString& device) {
  SyncPassState state;
  {
    SQLite::Statement query(db, "SELECT tableName, rowID, changedAt FROM main.syncDirty");
    while (query.executeStep()) {
      state.dirty.insert(StoreSyncMetadata::recordName(QString::fromStdString(query.getColumn(1).getString()),
                                                       QString::fromStdString(query.getColumn(0).getString())),
                         query.getColumn(2).getDouble());
    }
  }
  // What was seen of every device, read in two scans: most files of a pass were seen before. A
  // version still shared counts as seen of its device; `syncSeen` keeps what was seen of a
  // device once its version is shared no longer, so taking a row in writes no row of its own.
  {
    SQLite::Statement query(db, "SELECT device, recordName, seq FROM main.syncSeen");
    while (query.executeStep()) {
      state.seenByDevice[QString::fromStdString(query.getColumn(0).getString())].insert(
          QString::fromStdString(query.getColumn(1).getString()), query.getColumn(2).getInt64());
    }
    // The same scan names every row with a shared version, so a file of a row never shared
    // looks none up.
    SQLite::Statement shared(db, std::string("SELECT ownerName, recordName, CASE WHEN ownerName <> ?1 AND seq > 0 THEN seq END,"
                                             " seq IS NOT NULL FROM main.") +
                                     StoreSyncMetadata::kRecordTable);
    shared.bind(1, device.toStdString());
    while (shared.executeStep()) {
      QString name = QString::fromStdString(shared.getColumn(1).getString());
      if (shared.getColumn(3).getInt64() != 0) state.sharedNames.insert(name);
      if (shared.getColumn(2).getType() != SQLITE_INTEGER) continue;
      std::int64_t& seq = state.seenByDevice[QString::fromStdString(shared.getColumn(0).getString())][name];
      seq = std::max(seq, shared.getColumn(2).getInt64());
    }
  }
  for (const QString& table : StoreSyncTap::syncedTables()) {
    const QStringList columns = syncColumnList(db, table);
    state.columnsByTable.insert(table, QSet<QString>(columns.cbegin(), columns.cend()));
  }
  return state;
}

// One file of another device's.
struct SyncIncoming {
  SyncContainer::File file;
  std::optional<SyncRecord> record;
  QString why;
  // Of the record, made with its reading, off the store's thread: its name, in UTF-8 too, the
  // hashes of its fields, the row as it is written, its table's place in the order, whether
  // its device's version was seen already and whether the row shares a version.
  QString name;
  std::string nameText;
  SyncHashes hashes;
  SyncRowBinds row;
  qsizetype tableOrder = -1;
  bool seen = false;
  bool shared = false;
  bool unreadable = false;  // gone or changed since it was listed: left out, as if not listed
};

// The other devices' files of a pass, one row's files next to each other, and the slices they are
// checked and taken in by.
struct SyncIncomingFiles {
  // Freed off the store's thread once the pass is done with it: a record is many small blocks.
  std::shared_ptr<std::vector<SyncIncoming>> held = std::make_shared<std::vector<SyncIncoming>>();
  // Per file, the first file of its row.
  std::vector<std::size_t> rowOf;
  // About 128 files each, never parting a row's files.
  std::vector<std::size_t> sliceStarts;
};

SyncIncomingFiles syncListIncoming(SyncContainer& container, const QString& device) {
  SyncIncomingFiles listed;
  std::vector<SyncIncoming>& incoming = *listed.held;
  {
    QList<SyncContainer::File> files = container.listAll(device);
    incoming.resize(std::size_t(files.size()));
    // One row's files (one a device, all under the name of the row: a file under another name is
    // left out) next to each other, so that a slice of files holds each row whole.
    std::vector<qsizetype> order(std::size_t(files.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    if (std::any_of(files.cbegin(), files.cend(), [&](const SyncContainer::File& file) { return file.device != files.front().device; })) {
      QHash<QString, qsizetype> rowOfName;
      rowOfName.reserve(files.size());
      std::vector<qsizetype> row(std::size_t(files.size()));
      for (qsizetype i = 0; i < files.size(); ++i) {
        auto known = rowOfName.constFind(files[i].name);
        if (known == rowOfName.cend()) known = rowOfName.insert(files[i].name, rowOfName.size());
        row[std::size_t(i)] = *known;
      }
      std::stable_sort(order.begin(), order.end(), [&row](qsizetype l, qsizetype r) { return row[std::size_t(l)] < row[std::size_t(r)]; });
    }
    for (std::size_t i = 0; i < order.size(); ++i) incoming[i].file = std::move(files[order[i]]);
  }
  listed.rowOf.resize(incoming.size());
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    const bool sameRow = i > 0 && incoming[i].file.name == incoming[i - 1].file.name;
    listed.rowOf[i] = sameRow ? listed.rowOf[i - 1] : i;
    if (!sameRow && (listed.sliceStarts.empty() || i - listed.sliceStarts.back() >= 128)) listed.sliceStarts.push_back(i);
  }
  return listed;
}

// Reads and checks one file on its own, of the store and of the other files, on any thread.
void syncCheckIncomingFile(SyncIncoming& entry, SyncContainer& container, const SyncPassState& state) {
  if (!container.readBytes(entry.file)) {
    entry.unreadable = true;
    return;
  }
  std::optional<SyncRecord>& record = entry.record;
  record = SyncRecord::decode(entry.file.bytes, &entry.why);
  if (!record) return;
  entry.name = record->recordName();
  if (record->device != entry.file.device || SyncRecord::fileName(entry.name) != entry.file.name) {
    record.reset();
    entry.why = QStringLiteral("a file under another device's or row's name");
    return;
  }
  if (!record->deleted) {
    const QSet<QString>& columns = *state.columnsByTable.constFind(record->table);
    for (auto it = record->fields.cbegin(); it != record->fields.cend(); ++it) {
      if (!columns.contains(it.key())) {
        record.reset();
        entry.why = QStringLiteral("an unknown column");
        return;
      }
    }
  }
  entry.nameText = entry.name.toStdString();
  entry.hashes = syncHashesOf(record->fields);
  if (!record->deleted) entry.row = syncRowBindsOf(record->fields);
  entry.tableOrder = StoreSyncTap::syncedTables().indexOf(record->table);
  if (const auto seen = state.seenByDevice.constFind(record->device); seen != state.seenByDevice.cend()) {
    const auto it = seen->constFind(entry.name);
    entry.seen = it != seen->cend() && *it >= record->seq;
  }
  entry.shared = state.sharedNames.contains(entry.name);
}

void syncCheckIncoming(SyncIncoming& entry, SyncContainer& container, const SyncPassState& state) {
  try {
    syncCheckIncomingFile(entry, container, state);
  } catch (const std::exception& error) {
    // Out of memory for one file's texts, or no SHA-256: that file is left out.
    entry.record.reset();
    entry.why = QString::fromLocal8Bit(error.what());
  }
}

std::vector<const std::string*> syncNamesOf(const std::vector<SyncIncoming>& incoming) {
  std::vector<const std::string*> names(incoming.size());
  for (std::size_t i = 0; i < incoming.size(); ++i) names[i] = &incoming[i].nameText;
  return names;
}

// Takes the checked files of a pass into the store, in the pass's one transaction: each record
// applied as it stands where only its side changed the row, merged field by field where both did,
// the losing side of a conflict kept; once every slice is in, the versions taken, the cells an
// edit brought back and the documents' conflict copies are written.
class SyncTakeIn {
 public:
  SyncTakeIn(SQLite::Database& db, Records::StatementCache& sql, SyncPassState& state, SyncIncomingFiles& listed,
             QString device, double now, QString conflictsFolder, SyncEngine::PassResult& result)
      : m_db(db),
        m_sql(sql),
        m_state(state),
        m_incoming(*listed.held),
        m_device(std::move(device)),
        m_now(now),
        m_conflictsFolder(std::move(conflictsFolder)),
        m_result(result),
        m_markSeen(db, "INSERT OR REPLACE INTO main.syncSeen VALUES (?, ?, ?)"),
        m_sharedQuery(db, kSyncSharedSQL),
        m_rows(db),
        m_taken(db, syncNamesOf(m_incoming), std::move(listed.rowOf)) {
    sql.execute("DELETE FROM main.syncKept WHERE at < ?", {now - kSyncKeptSeconds});
  }

  // In each slice, in table order (a tab before its cells) and then in time order: one row's
  // files, all in one slice, are taken in from the earliest. Rows do not depend on each other.
  void takeSlice(std::size_t first, std::size_t last) {
    m_sorted.clear();
    for (std::size_t i = first; i < last; ++i) {
      const std::optional<SyncRecord>& record = m_incoming[i].record;
      m_sorted.push_back(record ? Order{m_incoming[i].tableOrder, record->modifiedAt, i} : Order{-1, 0.0, i});
    }
    std::stable_sort(m_sorted.begin(), m_sorted.end(),
                     [](const Order& l, const Order& r) { return std::pair(l.table, l.at) < std::pair(r.table, r.at); });
    for (const Order& at : m_sorted) take(at.index);
  }

  // After the last slice. `held` goes to be freed off the store's thread.
  void finish(std::shared_ptr<std::vector<SyncIncoming>> held) {
    m_taken.write();
    if (!m_revived.isEmpty()) {
      quiet(QStringLiteral("tab"));
      for (const QString& cellID : std::as_const(m_revived)) syncReviveCell(m_sql, cellID, m_now);
    }
    // A copy the store refuses (a losing text over its column's limit) is left out alone: failing
    // the pass would fail every later one on the same files.
    for (const auto& [key, plan] : m_copies) {
      m_sql.execute("SAVEPOINT syncCopy");
      try {
        syncCopyDocument(m_sql, key.first, key.second, plan, m_now);
      } catch (const SQLite::Exception& error) {
        m_db.exec("ROLLBACK TO syncCopy");
        m_db.exec("RELEASE syncCopy");
        ++m_result.skipped;
        qCWarning(lcSyncEngine, "left out the conflict copy of %s: %s", qPrintable(key.first), error.what());
        continue;
      }
      m_sql.execute("RELEASE syncCopy");
    }
    WendriftKit::ThreadPoolExecutor::shared().post(
        [held = std::move(held), versions = std::make_shared<std::vector<std::optional<SharedVersion>>>(m_taken.release())] {});
    syncMarkingTriggers(m_db, m_quieted, true);
  }

 private:
  struct Order {
    qsizetype table;
    double at;
    std::size_t index;
  };

  // The marking triggers of each table are dropped before the pass first writes it; where a
  // document's conflict copy may be made, those of the three tables a copy writes too.
  void quiet(const QString& table) {
    static const QStringList documentTables{QStringLiteral("tab"), QStringLiteral("document"), QStringLiteral("cellContent")};
    if (m_quieted.contains(table)) return;
    QStringList tables{table};
    if (documentTables.contains(table)) tables = documentTables;
    for (const QString& t : std::as_const(tables)) {
      if (!m_quieted.contains(t)) m_quieted.append(t);
    }
    syncMarkingTriggers(m_db, tables, false);
  }

  void take(std::size_t index) {
    SyncIncoming& entry = m_incoming[index];
    const SyncContainer::File& file = entry.file;
    std::optional<SyncRecord>& record = entry.record;
    if (entry.unreadable) return;
    if (!record) {
      ++m_result.skipped;
      qCWarning(lcSyncEngine, "skipped the sync file %s of %s: %s", qPrintable(file.name), qPrintable(file.device),
                qPrintable(entry.why));
      return;
    }
    if (entry.seen) return;
    quiet(record->table);

    // Only a merge, which may write several rows, runs in a savepoint of its own: an applied
    // record's first write is the one a refused row fails, before anything else changed.
    bool savepoint = false;
    bool rowWritten = false;
    m_taken.beginRecord();
    try {
      const SharedVersion* takenBefore = m_taken.find(index);
      const std::optional<SharedVersion> shared = takenBefore ? std::optional<SharedVersion>(*takenBefore)
                                                  : entry.shared ? syncSharedFrom(m_sharedQuery, entry.nameText)
                                                                 : std::nullopt;
      const bool dirtyHere = m_state.dirty.contains(entry.name);
      // A version this side sent that the record's author had not seen when it made the record:
      // neither made from it nor descended from it through versions of the author's alone.
      const bool descends = shared && !shared->tag().isEmpty() && record->origin == shared->tag();
      const bool sentUnseen = shared && shared->owner == m_device && record->base != shared->tag() && !descends;
      if (shared && shared->seq > 0 && shared->seq == record->seq && shared->owner == record->device) {
        // Already what both sides share.
      } else if (!dirtyHere && !sentUnseen) {
        apply(index, shared, rowWritten);
      } else {
        m_sql.execute("SAVEPOINT syncRecord");
        savepoint = true;
        merge(index, shared, dirtyHere, descends);
      }
      // A later file of the row this pass meets (another device's: a device's files have
      // distinct names, so none is met twice and `seen` needs no entry) finds this version in
      // `taken`.
      if (savepoint) m_sql.execute("RELEASE syncRecord");
    } catch (const SQLite::Exception& error) {
      // A row the store's checks refuse (a text over its limit, a missing value) is skipped.
      if (savepoint) {
        m_db.exec("ROLLBACK TO syncRecord");
        m_db.exec("RELEASE syncRecord");
        m_taken.undo();
      } else if (rowWritten) {
        throw;
      }
      ++m_result.skipped;
      qCWarning(lcSyncEngine, "skipped the sync file %s of %s: %s", qPrintable(file.name), qPrintable(file.device),
                error.what());
    }
  }

  // Only the other side changed the row: its version is the row.
  void apply(std::size_t index, const std::optional<SharedVersion>& shared, bool& rowWritten) {
    SyncIncoming& entry = m_incoming[index];
    SyncRecord& record = *entry.record;
    if (record.deleted) {
      // A cell of the group edited here and not yet sent brings the group back.
      if (record.table == QLatin1String("tab") || record.table == QLatin1String("document")) {
        m_sql.forEachRow("SELECT id FROM main.cellContent WHERE documentID = ?", {record.id},
                         [&](const QStringList&, QList<DatabaseValue>& cell) {
                           const QString* id = std::get_if<QString>(&cell[0]);
                           if (id && m_state.dirty.contains(StoreSyncMetadata::recordName(*id, QStringLiteral("cellContent"))))
                             m_revived.insert(*id);
                         });
      }
      syncDeleteRow(m_sql, record.table, record.id);
    } else {
      if (record.table == QLatin1String("document")) syncKeepDroppedStubs(m_sql, record.id, syncText(record.fields, "structureJSON"));
      m_rows.write(record.table, entry.row);
    }
    rowWritten = true;
    syncDisplaced(m_markSeen, shared, entry.nameText, m_device);
    m_taken.take(index, record, std::move(entry.hashes));
    ++m_result.applied;
  }

  // Both sides changed the row, or this side sent a version the other had not seen.
  void merge(std::size_t index, const std::optional<SharedVersion>& shared, bool dirtyHere, bool descends) {
    SyncIncoming& entry = m_incoming[index];
    SyncRecord& record = *entry.record;
    const QString& name = entry.name;
    const auto local = syncReadRow(m_sql, record.table, record.id);
    const double localAt = dirtyHere ? m_state.dirty.value(name) : shared->at;
    const bool remoteWins = record.modifiedAt > localAt || (record.modifiedAt == localAt && record.device > m_device);
    // The tag of this side's version: none while it has not been sent.
    const QString localTag = dirtyHere ? QString() : shared->tag();
    if (record.deleted) {
      // An edit beats a delete: the local row stays and goes up again, and an edited cell
      // brings back its group.
      if (local && record.table == QLatin1String("cellContent")) m_revived.insert(record.id);
      syncDisplaced(m_markSeen, shared, entry.nameText, m_device);
      m_taken.take(index, record, std::move(entry.hashes));
      if (local && !dirtyHere) syncMarkDirty(m_sql, record.table, record.id, localAt);
    } else if (!local) {
      // Deleted here, edited there: the edit comes back, and an edited cell its group.
      syncWriteRow(m_sql, record.table, record.fields);
      if (record.table == QLatin1String("cellContent")) m_revived.insert(record.id);
      syncDisplaced(m_markSeen, shared, entry.nameText, m_device);
      m_taken.take(index, record, std::move(entry.hashes));
      m_state.dirty.remove(name);
      m_sql.execute("DELETE FROM main.syncDirty WHERE tableName = ? AND rowID = ?", {record.table, record.id});
    } else {
      // Both sides changed the row: field by field against the version both started from.
      SyncHashes base;
      if (shared && (record.base == shared->tag() || descends)) {
        base = shared->fields;
      } else if (shared && shared->owner == m_device && !shared->baseTag.isEmpty() &&
                 (record.base == shared->baseTag || record.origin == shared->baseTag)) {
        base = shared->baseFields;
      }
      Fields merged = *local;
      Fields loser;
      for (auto it = record.fields.cbegin(); it != record.fields.cend(); ++it) {
        const QString& column = it.key();
        const DatabaseValue mine = local->value(column);
        const DatabaseValue theirs = it.value();
        if (mine == theirs) continue;
        if (syncHeld(base, column, mine)) {
          merged.insert(column, theirs);
        } else if (syncHeld(base, column, theirs)) {
          // only this side changed it
        } else if (syncIsLateField(column)) {
          if (remoteWins) merged.insert(column, theirs);
        } else {
          ++m_result.conflicts;
          if (remoteWins) {
            loser.insert(column, mine);
            merged.insert(column, theirs);
          } else {
            loser.insert(column, theirs);
          }
        }
      }
      if (record.table == QLatin1String("document")) syncKeepDroppedStubs(m_sql, record.id, syncText(merged, "structureJSON"));
      syncWriteRow(m_sql, record.table, merged);
      if (!loser.isEmpty()) {
        keepLosingSide(record, name, merged, loser, remoteWins ? m_device : record.device,
                       remoteWins ? localTag : record.versionTag());
      }
      syncDisplaced(m_markSeen, shared, entry.nameText, m_device);
      m_taken.take(index, record, std::move(entry.hashes));
      // The merged row goes up, based on the version just taken in, unless it is that version.
      if (!dirtyHere && merged != record.fields) syncMarkDirty(m_sql, record.table, record.id, std::max(localAt, record.modifiedAt));
    }
    ++m_result.merged;
  }

  // The fields of a conflict's losing side: a document's go into its conflict copy (made once
  // every record is in), a connection's into a copy of the connection, any other row's into a
  // file of the conflicts folder.
  void keepLosingSide(const SyncRecord& record, const QString& name, const Fields& merged, const Fields& loser,
                      const QString& loserDevice, const QString& loserTag) {
    const bool isTab = record.table == QLatin1String("tab");
    if (isTab || record.table == QLatin1String("document") ||
        (record.table == QLatin1String("cellContent") && loser.contains(QStringLiteral("source")))) {
      const QString tabID = isTab || record.table == QLatin1String("document") ? record.id : syncText(merged, "documentID");
      SyncCopyPlan& plan = m_copies[{tabID, loserDevice}];
      plan.tags.append(loserTag);
      if (isTab) {
        for (auto l = loser.cbegin(); l != loser.cend(); ++l) plan.tabFields.insert(l.key(), l.value());
      } else if (record.table == QLatin1String("cellContent")) {
        plan.sources.insert(record.id, syncText(loser, "source"));
      }
    } else if (record.table == QLatin1String("connection")) {
      Fields copy = merged;
      for (auto l = loser.cbegin(); l != loser.cend(); ++l) copy.insert(l.key(), l.value());
      const QString copyID = loserTag.isEmpty() ? WendriftAI::uuidV7String()
                                                : syncDerivedID(QStringLiteral("conflict|") + name + QLatin1Char('|') + loserTag);
      copy.insert(QStringLiteral("id"), copyID);
      copy.insert(QStringLiteral("name"), (syncText(copy, "name") + QStringLiteral(" (conflict)")).left(256));
      syncWriteRow(m_sql, record.table, copy);
      syncMarkDirty(m_sql, record.table, copyID, m_now);
    } else {
      QDir().mkpath(m_conflictsFolder);
      QSaveFile copy(QDir(m_conflictsFolder).filePath(record.table + QLatin1Char('-') +
                                                      SyncRecord::fileName(name + record.versionTag()) +
                                                      QStringLiteral(".json")));
      SyncRecord kept = record;
      kept.fields = loser;
      if (copy.open(QIODevice::WriteOnly)) {
        copy.write(kept.encode());
        copy.commit();
      }
      qCWarning(lcSyncEngine, "kept the losing version of %s in the conflicts folder", qPrintable(name));
    }
  }

  SQLite::Database& m_db;
  Records::StatementCache& m_sql;
  SyncPassState& m_state;
  std::vector<SyncIncoming>& m_incoming;
  const QString m_device;
  const double m_now;
  const QString m_conflictsFolder;
  SyncEngine::PassResult& m_result;
  SQLite::Statement m_markSeen;
  SQLite::Statement m_sharedQuery;
  SyncRowWriter m_rows;
  SyncTakenVersions m_taken;
  QStringList m_quieted;
  // Cells whose edit beat the deletion of their tab, document or place in it.
  QSet<QString> m_revived;
  // The losing sides of documents, one copy each, made once every record is in.
  std::map<std::pair<QString, QString>, SyncCopyPlan> m_copies;
  std::vector<Order> m_sorted;
};

// Where the sending of this device's changes stands within a pass.
struct SyncUploadCursor {
  std::int64_t seq = 0;
  // The last (table, row id) sent: a row changed again behind it waits for the next pass.
  std::string table;
  std::string row;
};

// One slice of this device's changes, in the slice's transaction: each changed row's record made,
// journaled in `files` and remembered as shared, its mark taken off. Whether more may follow.
bool syncSendSlice(SQLite::Database& db, SyncUploadCursor& cursor, const QString& device, double now,
                   std::vector<SyncOutgoing>& files) {
  files.clear();
  Records::StatementCache sql(db);
  Records::StatementCache::Scope cached(sql);
  if (cursor.seq == 0) {
    SQLite::Statement last(db, "SELECT value FROM main.syncState WHERE key = 'seq'");
    if (last.executeStep()) cursor.seq = last.getColumn(0).getInt64();
    // Never below the clock in milliseconds: files an older build wrote before its pass failed
    // hold numbers this side never kept.
    cursor.seq = std::max(cursor.seq, std::int64_t(now * 1000.0));
  }
  std::int64_t next = cursor.seq;
  std::string lastTable = cursor.table, lastRow = cursor.row;
  SQLite::Statement changes(db, "SELECT tableName, rowID, changedAt FROM main.syncDirty WHERE (tableName, rowID) > (?, ?)"
                                " ORDER BY tableName, rowID LIMIT ?");
  changes.bind(1, lastTable);
  changes.bind(2, lastRow);
  changes.bind(3, kSyncUploadSlice);
  SQLite::Statement sharedQuery(db, kSyncSharedSQL);
  SQLite::Statement markSeen(db, "INSERT OR REPLACE INTO main.syncSeen VALUES (?, ?, ?)");
  SQLite::Statement takeIn(db, kSyncRememberSQL);
  SQLite::Statement uploaded(db, "INSERT OR IGNORE INTO main.syncUploaded VALUES (?)");
  SQLite::Statement journal(db, "INSERT OR REPLACE INTO main.syncOutbox (recordName, seq, fileName, bytes) VALUES (?, ?, ?, ?)");
  SQLite::Statement unmark(db, "DELETE FROM main.syncDirty WHERE tableName = ? AND rowID = ?");
  int visited = 0;
  while (changes.executeStep()) {
    ++visited;
    lastTable = changes.getColumn(0).getString();
    lastRow = changes.getColumn(1).getString();
    unmark.reset();
    unmark.bind(1, lastTable);
    unmark.bind(2, lastRow);
    unmark.exec();
    SyncRecord record;
    record.table = QString::fromStdString(lastTable);
    record.id = QString::fromStdString(lastRow);
    if (!SyncRecord::isPlainName(record.id) || !StoreSyncTap::syncedTables().contains(record.table)) continue;
    const auto row = syncReadRow(sql, record.table, record.id);
    const std::string nameText = record.recordName().toStdString();
    const auto shared = syncSharedFrom(sharedQuery, nameText);
    if (!row && (!shared || shared->deleted)) continue;  // made and deleted between two passes
    record.deleted = !row;
    if (row) record.fields = *row;
    record.device = device;
    record.seq = ++next;
    record.base = shared ? shared->tag() : QString();
    // After a version of this device's own, what that one descended from.
    record.origin = !shared ? QString() : shared->owner == device ? shared->baseTag : shared->tag();
    record.modifiedAt = std::max(changes.getColumn(2).getDouble(), 0.0);
    SyncOutgoing& file = files.emplace_back(SyncOutgoing{nameText, record.seq, SyncRecord::fileName(record.recordName()), record.encode()});
    journal.reset();
    journal.bind(1, file.recordName);
    journal.bind(2, file.seq);
    journal.bind(3, file.fileName.toStdString());
    journal.bindNoCopy(4, static_cast<const void*>(file.bytes.constData()), int(file.bytes.size()));
    journal.exec();
    SharedVersion sent;
    sent.owner = device;
    sent.seq = record.seq;
    sent.fields = syncHashesOf(record.fields);
    sent.deleted = record.deleted;
    sent.at = record.modifiedAt;
    if (shared && shared->owner == device) {
      sent.baseTag = shared->baseTag;
      sent.baseFields = shared->baseFields;
    } else if (shared) {
      sent.baseTag = shared->tag();
      sent.baseFields = shared->fields;
    }
    syncDisplaced(markSeen, shared, nameText, device);
    syncWriteShared(takeIn, nameText, sent);
    uploaded.reset();
    uploaded.bind(1, nameText);
    uploaded.exec();
  }
  changes.reset();
  sharedQuery.reset();
  SQLite::Statement saveSeq(db, "INSERT OR REPLACE INTO main.syncState VALUES ('seq', ?)");
  saveSeq.bind(1, next);
  saveSeq.exec();
  // Kept only once the slice commits: a slice rolled back (and retried) starts over.
  cursor.seq = next;
  cursor.table = lastTable;
  cursor.row = lastRow;
  return visited == kSyncUploadSlice;
}

// Files of versions an earlier pass committed but did not get to write.
std::vector<SyncOutgoing> syncJournaledFiles(SQLite::Database& db) {
  std::vector<SyncOutgoing> files;
  SQLite::Statement query(db, "SELECT recordName, seq, fileName, bytes FROM main.syncOutbox");
  while (query.executeStep()) {
    const SQLite::Column bytes = query.getColumn(3);
    files.push_back(SyncOutgoing{query.getColumn(0).getString(), query.getColumn(1).getInt64(),
                                 QString::fromStdString(query.getColumn(2).getString()),
                                 QByteArray(static_cast<const char*>(bytes.getBlob()), bytes.getBytes())});
  }
  return files;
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
  const QString legacyPath = m_store.syncMetadataDatabasePath();
  const QString device = m_options.deviceID;
  const double now = m_options.now();
  auto prepare = [&legacyPath, &device, now](SQLite::Database& db) {
    syncCreateTables(db);
    syncTakeInLegacyFile(db, legacyPath);
    syncConvertMetadata(db);
    syncMarkingTriggers(db, StoreSyncTap::syncedTables(), true);
    syncKeepingTriggers(db);
    // Marks derived from what was last shared: rows never shared, rows that differ from the shared
    // version, and shared rows gone from the store, all go up with the next pass.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    Records::StatementCache sql(db);
    Records::StatementCache::Scope cached(sql);
    QHash<QString, SharedVersion> shared;
    {
      SQLite::Statement query(db, std::string("SELECT recordName, ownerName, _isDeleted, seq, sharedAt, baseTag, fieldHashes,"
                                              " baseHashes FROM main.") +
                                      StoreSyncMetadata::kRecordTable + " WHERE seq IS NOT NULL");
      while (query.executeStep()) shared.insert(QString::fromStdString(query.getColumn(0).getString()), syncSharedAt(query, 1));
    }
    QSet<QString> present;
    for (const QString& table : StoreSyncTap::syncedTables()) {
      sql.forEachRow("SELECT * FROM main." + syncQuoted(table), {}, [&](const QStringList& names, QList<DatabaseValue>& row) {
        Fields fields;
        for (qsizetype i = 0; i < names.size(); ++i) fields.insert(names[i], row[i]);
        const QString id = syncText(fields, "id");
        const QString name = StoreSyncMetadata::recordName(id, table);
        present.insert(name);
        const auto known = shared.constFind(name);
        if (known == shared.cend() || known->deleted || known->fields != syncHashesOf(fields)) {
          sql.execute("INSERT OR IGNORE INTO main.syncDirty VALUES (?, ?, ?)", {table, id, now});
        }
      });
    }
    for (auto it = shared.cbegin(); it != shared.cend(); ++it) {
      if (it->deleted || present.contains(it.key())) continue;
      if (const auto parts = syncSplitName(it.key())) {
        sql.execute("INSERT OR IGNORE INTO main.syncDirty VALUES (?, ?, ?)", {parts->second, parts->first, now});
      }
    }
    // A store whose files an older build wrote: the rows it last sent have files of this device.
    sql.execute(std::string("INSERT OR IGNORE INTO main.syncUploaded SELECT recordName FROM main.") +
                    StoreSyncMetadata::kRecordTable + " WHERE ownerName = ?",
                {device});
    transaction.commit();
  };
  co_await m_store.runOnConnection(prepare);
  m_attached = true;
  m_store.setSyncEngineAttached(true);
}

WendriftKit::Task<SyncEngine::PassResult> SyncEngine::runPass() {
  const QString device = m_options.deviceID;
  const double now = m_options.now();
  {
    std::function<std::vector<SyncOutgoing>(SQLite::Database&)> journaled = &syncJournaledFiles;
    std::vector<SyncOutgoing> left = co_await m_store.read(std::move(journaled));
    co_await syncWriteOutgoing(m_store, m_options.container, device, std::move(left));
  }
  PassResult result;
  SyncContainer& container = *m_options.container;
  const QString conflictsFolder = QFileInfo(m_store.databasePath()).dir().filePath(QStringLiteral("conflicts"));
  // Each file is read and checked on its own, of the store and of the others: shared out among
  // threads, while this one takes in the slices already checked.
  auto takeIn = [&](SQLite::Database& db) {
    result = PassResult{};
    Records::StatementCache sql(db);
    Records::StatementCache::Scope cached(sql);
    SyncPassState state = syncReadPassState(db, device);
    SyncIncomingFiles listed = syncListIncoming(container, device);
    SyncTakeIn into(db, sql, state, listed, device, now, conflictsFolder, result);
    const auto check = [&container, &state](SyncIncoming& entry) { syncCheckIncoming(entry, container, state); };
    const auto take = [&into](std::size_t first, std::size_t last) { into.takeSlice(first, last); };
    syncInSlicesInOrder(*listed.held, listed.sliceStarts, check, take);
    into.finish(std::move(listed.held));
  };
  co_await m_store.runDirectTransaction(takeIn);
  result.uploaded = co_await sendChanges(now);
  co_return result;
}

// In slices of their own transactions, so that a save waits for one slice, never for the whole
// upload; each slice's files are written once it has committed.
WendriftKit::Task<int> SyncEngine::sendChanges(double now) {
  const QString device = m_options.deviceID;
  int sent = 0;
  SyncUploadCursor cursor;
  for (bool more = true; more;) {
    std::vector<SyncOutgoing> files;
    auto slice = [&](SQLite::Database& db) { more = syncSendSlice(db, cursor, device, now, files); };
    co_await m_store.runDirectTransaction(slice);
    sent += int(files.size());
    co_await syncWriteOutgoing(m_store, m_options.container, device, std::move(files));
  }
  co_return sent;
}

WendriftKit::Task<int> SyncEngine::repairOwnFiles() {
  const QString device = m_options.deviceID;
  std::shared_ptr<SyncContainer> container = m_options.container;
  const double now = m_options.now();
  int marked = 0;
  auto repair = [&](SQLite::Database& db) {
    QSet<QString> readable;
    for (const SyncContainer::File& file : container->readOwn(device)) {
      const std::optional<SyncRecord> record = SyncRecord::decode(file.bytes);
      if (record && record->device == device && SyncRecord::fileName(record->recordName()) == file.name) {
        readable.insert(record->recordName());
      }
    }
    Records::StatementCache sql(db);
    Records::StatementCache::Scope cached(sql);
    QList<std::pair<QString, QString>> missing;
    {
      SQLite::Statement query(db, "SELECT recordName FROM main.syncUploaded");
      while (query.executeStep()) {
        const QString name = QString::fromStdString(query.getColumn(0).getString());
        if (readable.contains(name)) continue;
        if (const auto parts = syncSplitName(name)) missing.append(*parts);
      }
    }
    // Sent again with the time of the version last shared, so the copy wins no conflict it lost.
    for (const auto& [id, table] : missing) {
      sql.execute(std::string("INSERT OR IGNORE INTO main.syncDirty SELECT ?, ?, COALESCE((SELECT sharedAt FROM main.") + StoreSyncMetadata::kRecordTable + " WHERE recordName = ?), ?)",
                  {table, id, StoreSyncMetadata::recordName(id, table), now});
      ++marked;
    }
  };
  co_await m_store.runDirectTransaction(repair);
  co_return marked;
}

}  // namespace Wendrift
