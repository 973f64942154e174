#include "database/PostgresDriver.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>

#include <WendriftKit/CancellationParts.h>
#include <WendriftSQL/SQLStatementScanner.h>
#include <WendriftSQL/SQLStatements.h>

#include "database/DBError.h"
#include "database/PostgresLibrary.h"
#include "database/PostgresValues.h"

namespace Wendrift {

namespace {

const QString kSessionEnded = QStringLiteral("This database session has already ended.");

// The server's message of a failed result (its first character capitalised unless `asSent`),
// else libpq's text.
QString resultErrorText(PGresult* result, PGConnection* connection, bool asSent = false) {
  if (result) {
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY); primary && *primary) {
      return asSent ? QString::fromUtf8(primary) : capitalizedFirst(QString::fromUtf8(primary));
    }
    const QString message = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
    if (!message.isEmpty()) return lostConnectionText(capitalizedFirst(message));
  }
  return connection->errorText();
}

// Sends a text of our own commands and reads its results to the end. The first failed result
// comes back for the caller to read and clear (none when every command went through).
PGresult* commandsToEnd(PGConnection* connection, const QByteArray& sql) {
  if (!PQsendQuery(connection->raw(), sql.constData())) throw DBError::connection(connection->errorText());
  PGresult* failed = nullptr;
  while (PGresult* result = connection->waitResult()) {
    if (!failed && PQresultStatus(result) == PGRES_FATAL_ERROR) {
      failed = result;
    } else {
      PQclear(result);
    }
  }
  return failed;
}

void putBE64(char* out, std::uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    out[i] = char(value & 0xFF);
    value >>= 8;
  }
}

// The bind list in libpq's form; the buffers live as long as this object.
struct EncodedBinds {
  std::vector<Oid> types;
  std::vector<QByteArray> buffers;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;

  explicit EncodedBinds(const std::vector<SQLValue>& binds) {
    buffers.resize(binds.size());
    for (std::size_t i = 0; i < binds.size(); ++i) {
      QByteArray& buffer = buffers[i];
      Oid type = 0;
      int format = 0;
      bool null = false;
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>) {
              buffer = v.toUtf8();
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
              buffer.resize(8);
              putBE64(buffer.data(), std::uint64_t(v));
              type = PostgresValues::Oid::int8;
              format = 1;
            } else if constexpr (std::is_same_v<V, double>) {
              std::uint64_t bits;
              std::memcpy(&bits, &v, 8);
              buffer.resize(8);
              putBE64(buffer.data(), bits);
              type = PostgresValues::Oid::float8;
              format = 1;
            } else if constexpr (std::is_same_v<V, bool>) {
              buffer = QByteArray(1, v ? 1 : 0);
              type = PostgresValues::Oid::boolean;
              format = 1;
            } else {
              null = true;
            }
          },
          binds[i].value);
      types.push_back(type);
      values.push_back(null ? nullptr : buffer.constData());
      lengths.push_back(int(buffer.size()));
      formats.push_back(format);
    }
  }
};

struct Description {
  QStringList names;
  std::vector<DuckColumn> columns;
};

// A statement's columns as the describe gives them.
struct DescribedColumns {
  QStringList names;
  std::vector<std::uint32_t> types;
  std::vector<int> modifiers;

  QList<DatabaseSession::DescribedColumn> columns() const {
    QList<DatabaseSession::DescribedColumn> out;
    out.reserve(names.size());
    for (qsizetype c = 0; c < names.size(); ++c)
      out.append({names[c], types[std::size_t(c)], modifiers[std::size_t(c)]});
    return out;
  }
};

}  // namespace

// Trailing semicolons and comments are cut, so that the closing parenthesis follows the query's
// last token. FOR UPDATE stays on the row-by-row road with the writing statements.
std::optional<QByteArray> PostgresDriver::copyStatement(const QString& sql) {
  using Kind = WendriftSQL::SQLToken::Kind;
  const std::u16string text = sql.toStdU16String();
  const std::vector<WendriftSQL::SQLToken> tokens = WendriftSQL::SQLStatementScanner::tokenize(text);
  std::ptrdiff_t end = -1;
  bool first = true;
  bool closed = false;  // a semicolon came, so only comments and semicolons may follow
  for (const WendriftSQL::SQLToken& token : tokens) {
    // A line comment that ends the text is whole; an open string or block comment is not.
    const bool lineComment = token.kind == Kind::comment && token.text.starts_with(u"--");
    if (token.unterminated && !lineComment) return std::nullopt;
    if (token.kind == Kind::comment) continue;
    if (token.kind == Kind::semicolon) {
      closed = true;
      continue;
    }
    if (closed || token.kind == Kind::parameter || token.kind == Kind::positionalParameter) return std::nullopt;
    if (token.kind == Kind::identifier) {
      const std::u16string& word = token.lowered;
      if (first && word != u"select" && word != u"values" && word != u"table" && word != u"with") return std::nullopt;
      if (word == u"insert" || word == u"update" || word == u"delete" || word == u"merge" || word == u"into")
        return std::nullopt;
    } else if (first) {
      return std::nullopt;
    }
    first = false;
    end = token.range.end;
  }
  if (end < 0) return std::nullopt;
  return QByteArrayLiteral("COPY (") + QStringView(sql).left(qsizetype(end)).toUtf8() +
         QByteArrayLiteral(") TO STDOUT (FORMAT binary)");
}

namespace {

std::int32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::int32_t(std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3]);
}

std::int16_t be16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::int16_t(std::uint16_t(u[0]) << 8 | u[1]);
}

// A binary COPY's stream opens with this signature, a flags word and a header extension.
constexpr char kCopySignature[] = "PGCOPY\n\377\r\n";
constexpr std::size_t kCopySignatureBytes = 11;
// Held around a COPY inside the user's transaction block; a name of ours no user statement uses.
constexpr char kCopySavepoint[] = "wendrift_copy_read";

const QString kUnreadableRows = QStringLiteral("The server's rows could not be read.");

struct Chunk {
  QList<QStringList> displayRows;
  DuckBatch batch;
  bool ended = false;
};

// A streamed batch ends at this size too, so that wide rows keep the batches held in bounds.
constexpr std::size_t kBatchBytes = std::size_t(1) << 20;

// A text value at least this long is not copied into its batch: the batch keeps the row's result
// instead, so that a value of hundreds of megabytes is held twice at most while it is read (in
// libpq's input buffer and its result), not three times.
constexpr std::size_t kBorrowedTextBytes = std::size_t(1) << 20;

// How a pipeline's reading ended: the first failure's text and state, and whether a wake came
// meanwhile.
struct PipelineEnd {
  std::optional<QString> failure;
  QString sqlState;
  bool interrupted = false;
};

// Reads a pipeline's results up to its sync; each other result goes to `each`, then is cleared.
// A wake is read past, since the answers are a moment away and the connection must leave the
// pipeline clean, and reported; a close rethrows at once.
template <class F>
PipelineEnd readToSync(PGConnection* connection, F&& each) {
  PipelineEnd end;
  for (int idle = 0; idle < 4;) {
    PGresult* result = nullptr;
    try {
      result = connection->waitResult();
    } catch (const PGConnection::Interrupted&) {
      if (connection->isClosing()) throw;
      end.interrupted = true;
      connection->clearInterrupt();
      continue;
    }
    if (!result) {
      ++idle;
      continue;
    }
    idle = 0;
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      break;
    }
    if (status == PGRES_FATAL_ERROR && !end.failure) {
      end.failure = resultErrorText(result, connection);
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      end.sqlState = state ? QString::fromLatin1(state) : QString();
    }
    each(result);
    PQclear(result);
  }
  return end;
}

// One statement's reading, used only on the connection's executor.
class StatementReader {
 public:
  explicit StatementReader(PGConnection* connection) : m_connection(connection) {}
  ~StatementReader() {
    if (m_pending) PQclear(m_pending);
  }

  Description start(const QString& written, const std::vector<SQLValue>& binds,
                    const DatabaseSession::StatementShape& shape) {
    return guarded([&] {
      PGconn* conn = m_connection->raw();
      if (!conn || m_connection->isClosing()) throw DBError::connection(kSessionEnded);
      const EncodedBinds encoded(binds);
      // libpq asks for one format for every column. The result comes in binary when every
      // column's type has a binary decoder, and as the server's text otherwise, so that no value
      // shows as bytes (or fails, for the types that have no binary form at all).
      const DescribedColumns described = describe(conn, written.toUtf8(), encoded, int(binds.size()));
      const std::vector<std::uint32_t>& columnTypes = described.types;
      // A shaped statement runs as its shape, parsed anew; the described columns stay its own.
      const QString sql = shape ? shape(described.columns()) : written;
      const QByteArray text = sql.toUtf8();
      const std::vector<std::uint32_t> unknown = PostgresValues::typesToLearn(columnTypes, m_connection->types());
      if (!unknown.empty()) learnTypes(conn, unknown);
      // A stop pressed while the statement was described sends nothing more: a cancel request that
      // reached the server before the statement started would not stop it.
      if (isStopped()) {
        m_ended = true;
        throw WendriftKit::CancellationError();
      }
      const PGTypeCatalog& types = m_connection->types();
      const bool binary = std::all_of(columnTypes.begin(), columnTypes.end(),
                                      [&](std::uint32_t type) { return PostgresValues::decodesBinary(type, &types); });
      // A query that only reads comes as a binary COPY of its rows: libpq then hands over each row
      // as the server sent it, where reading row by row makes a result of every row. A COPY the
      // server refuses before its first row (another server's dialect, a plan-time error) leaves
      // nothing behind and the statement runs again row by row. Inside a transaction block the
      // refusal would spoil the transaction, so there the COPY runs under a savepoint that the
      // refusal rolls back to (the read-only session always reads inside one).
      bool reparse = !unknown.empty() || bool(shape);
      const PGTransactionStatusType state = PQtransactionStatus(conn);
      if (binary && binds.empty() && !columnTypes.empty() && (state == PQTRANS_IDLE || state == PQTRANS_INTRANS)) {
        if (const std::optional<QByteArray> copy = PostgresDriver::copyStatement(sql)) {
          if (startCopy(conn, *copy, state == PQTRANS_INTRANS)) {
            Description description;
            for (std::size_t c = 0; c < columnTypes.size(); ++c) {
              description.names.append(described.names[qsizetype(c)]);
              description.columns.push_back({described.names[qsizetype(c)],
                                             PostgresValues::columnType(columnTypes[c], described.modifiers[c], &types)});
              m_types.push_back(description.columns.back().type);
            }
            m_copyTypes = columnTypes;
            return description;
          }
          reparse = true;
        }
      }
      // The look-up, or a refused COPY, replaced the statement prepared by the describe, so the
      // statement is parsed again after one.
      const int sent =
          !reparse
              ? PQsendQueryPrepared(conn, "", int(binds.size()), encoded.values.data(), encoded.lengths.data(),
                                    encoded.formats.data(), binary ? 1 : 0)
              : PQsendQueryParams(conn, text.constData(), int(binds.size()), encoded.types.data(),
                                  encoded.values.data(), encoded.lengths.data(), encoded.formats.data(), binary ? 1 : 0);
      if (!sent) throw DBError::connection(m_connection->errorText());
      PQsetSingleRowMode(conn);
      Description description;
      m_pending = m_connection->waitResult();
      if (!m_pending) {
        m_ended = true;
        return description;
      }
      const ExecStatusType status = PQresultStatus(m_pending);
      if (status == PGRES_FATAL_ERROR) failWith(m_pending);
      if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
        const int count = PQnfields(m_pending);
        for (int c = 0; c < count; ++c) {
          const QString name = QString::fromUtf8(PQfname(m_pending, c));
          description.names.append(name);
          const std::uint32_t type = PQftype(m_pending, c);
          description.columns.push_back(
              {name, PostgresValues::columnType(type, PQfmod(m_pending, c), &m_connection->types())});
          m_types.push_back(description.columns.back().type);
        }
      }
      return description;
    });
  }

  void configure(int rowCap, bool uncapped, bool hasSink, bool streaming) {
    m_rowCap = rowCap;
    m_uncapped = uncapped;
    m_hasSink = hasSink;
    m_streaming = streaming;
  }

  Chunk read(std::size_t batchSize) {
    Chunk chunk;
    if (m_streaming) chunk.batch = m_batches->take(m_types, batchSize);
    const PGTypeCatalog* types = &m_connection->types();
    if (m_copy) {
      guarded([&] {
        readCopy(chunk, batchSize);
        return 0;
      });
      chunk.ended = m_ended;
      return chunk;
    }
    guarded([&] {
      while (!m_ended && chunk.batch.size() < batchSize && chunk.batch.byteSize() < kBatchBytes) {
        PGresult* result = m_pending ? std::exchange(m_pending, nullptr) : m_connection->waitResult();
        if (!result) {
          m_ended = true;
          break;
        }
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_FATAL_ERROR) failWith(result);
        if (status != PGRES_SINGLE_TUPLE) {
          PQclear(result);
          continue;
        }
        if (isStopped()) {
          PQclear(result);
          m_connection->cancelAndDrain();
          m_ended = true;
          throw WendriftKit::CancellationError();
        }
        const int columns = PQnfields(result);
        std::shared_ptr<const void> owner;
        const Row taken = takeRow(
            chunk, columns, [&](int c) { return cell(result, c, types); },
            [&] {
              if (!owner) owner = std::shared_ptr<const void>(result, PQclear);
              return owner;
            });
        if (taken == Row::stopped) {
          PQclear(result);
          stopEarly();
          break;
        }
        if (!owner) PQclear(result);
      }
      return 0;
    });
    chunk.ended = m_ended;
    return chunk;
  }

  // What became of a row handed to takeRow.
  enum class Row { taken, stopped };

  // One row into the chunk: its display text while rows are kept, and its values into the batch
  // as they will be stored; `cellAt(c)` gives column c's cell. A text too large to copy once more
  // stays where it was read, kept alive by what `lend()` gives. Stopped when the rows are capped
  // and nothing wants the rest (the caller ends the statement).
  template <class CellAt, class Lend>
  Row takeRow(Chunk& chunk, int columns, const CellAt& cellAt, const Lend& lend) {
    ++m_rowsRead;
    if (m_uncapped || m_kept < m_rowCap) {
      QStringList row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) row.append(PostgresValues::displayText(cellAt(c)));
      chunk.displayRows.append(std::move(row));
      ++m_kept;
    } else {
      m_truncated = true;
      if (!m_hasSink) return Row::stopped;
    }
    if (!m_streaming) return Row::taken;
    for (std::size_t c = 0; c < m_types.size(); ++c) {
      if (int(c) >= columns) {
        chunk.batch.appendNull(c);
        continue;
      }
      const PGCell value = cellAt(int(c));
      if (std::size_t(value.length) >= kBorrowedTextBytes && m_types[c].kind == DuckColumnType::Kind::varchar) {
        if (const std::optional<std::string_view> bytes = PostgresValues::storedTextBytes(value)) {
          chunk.batch.appendBorrowedText(c, bytes->data(), bytes->size(), lend());
          continue;
        }
      }
      PostgresValues::appendIngestValue(value, chunk.batch, c);
    }
    chunk.batch.endRow();
    return Row::taken;
  }

  // The rows are capped and nothing wants the rest: the server is asked to stop.
  void stopEarly() {
    m_stoppedEarly = true;
    m_connection->cancelAndDrain();
    m_ended = true;
  }

  // Sends the statement's COPY, under a savepoint when `inTransaction`; true once the server has
  // started it, false when it refused it (its answer read to the end, the savepoint rolled back),
  // and the statement is then sent as it stands.
  bool startCopy(PGconn* conn, const QByteArray& copy, bool inTransaction) {
    const QByteArray text = inTransaction ? "SAVEPOINT " + QByteArray(kCopySavepoint) + "; " + copy : copy;
    if (!PQsendQuery(conn, text.constData())) throw DBError::connection(m_connection->errorText());
    PGresult* first = m_connection->waitResult();
    if (inTransaction && first && PQresultStatus(first) == PGRES_COMMAND_OK) {
      PQclear(first);
      first = m_connection->waitResult();
    }
    const bool started = first && PQresultStatus(first) == PGRES_COPY_OUT;
    if (first) PQclear(first);
    if (!started) {
      m_connection->drain();
      if (inTransaction) command("ROLLBACK TO SAVEPOINT " + QByteArray(kCopySavepoint) + "; RELEASE SAVEPOINT " +
                                           QByteArray(kCopySavepoint));
      return false;
    }
    m_copy = true;
    m_copySavepoint = inTransaction;
    return true;
  }

  // One command of ours between the user's statements, its results read to the end.
  void command(const QByteArray& sql) {
    if (PGresult* failed = commandsToEnd(m_connection, sql)) failWith(failed);
  }

  // The COPY's next rows into the chunk, a message at a time (the server sends one row in each).
  void readCopy(Chunk& chunk, std::size_t batchSize) {
    const PGTypeCatalog* types = &m_connection->types();
    const int columns = int(m_copyTypes.size());
    m_copyCells.resize(m_copyTypes.size());
    // The batch's byte size is a sum over its columns: it is looked at every few rows, and after
    // any message of more than a few kilobytes.
    std::size_t unchecked = 0;
    const auto full = [&] {
      if (chunk.batch.size() >= batchSize) return true;
      if (chunk.batch.size() % 16 != 0 && unchecked < 4096) return false;
      unchecked = 0;
      return chunk.batch.byteSize() >= kBatchBytes;
    };
    while (!m_ended && !full()) {
      char* data = nullptr;
      const int length = m_connection->waitCopyData(&data);
      if (length < 0) {
        endCopy();
        break;
      }
      unchecked += std::size_t(length);
      // The message is freed here unless a text of it stays in the batch.
      std::shared_ptr<const void> owner;
      const auto release = [&] {
        if (!owner) PQfreemem(data);
      };
      const char* at = data;
      const char* const end = data + length;
      const auto unreadable = [&] {
        release();
        m_connection->cancelAndDrain();
        m_ended = true;
        throw DBError::connection(kUnreadableRows);
      };
      if (!m_copyHeaderRead) {
        if (end - at < std::ptrdiff_t(kCopySignatureBytes + 8) ||
            std::memcmp(at, kCopySignature, kCopySignatureBytes) != 0)
          unreadable();
        const std::int32_t extension = be32(at + kCopySignatureBytes + 4);
        at += kCopySignatureBytes + 8;
        if (extension < 0 || end - at < extension) unreadable();
        at += extension;
        m_copyHeaderRead = true;
      }
      while (at < end) {
        if (end - at < 2) unreadable();
        const std::int16_t count = be16(at);
        at += 2;
        if (count == -1) break;  // the trailer: the copy's end follows
        if (count != columns) unreadable();
        for (int c = 0; c < columns; ++c) {
          if (end - at < 4) unreadable();
          const std::int32_t size = be32(at);
          at += 4;
          if (size < -1 || (size > 0 && end - at < size)) unreadable();
          m_copyCells[std::size_t(c)] = {size < 0 ? nullptr : at, std::max(size, 0)};
          if (size > 0) at += size;
        }
        if (isStopped()) {
          release();
          m_connection->cancelAndDrain();
          m_ended = true;
          throw WendriftKit::CancellationError();
        }
        const Row taken = takeRow(
            chunk, columns,
            [&](int c) {
              PGCell cell;
              cell.type = m_copyTypes[std::size_t(c)];
              cell.types = types;
              cell.bytes = m_copyCells[std::size_t(c)].first;
              cell.length = m_copyCells[std::size_t(c)].second;
              return cell;
            },
            [&] {
              if (!owner) owner = std::shared_ptr<const void>(data, [](const void* d) { PQfreemem(const_cast<void*>(d)); });
              return owner;
            });
        if (taken == Row::stopped) {
          release();
          stopEarly();
          return;
        }
      }
      release();
    }
  }

  // The copy's closing result: the statement's failure, or its end.
  void endCopy() {
    PGresult* result = m_connection->waitResult();
    if (result && PQresultStatus(result) == PGRES_FATAL_ERROR) failWith(result);
    if (result) PQclear(result);
    m_connection->drain();
    m_ended = true;
    // The savepoint goes once the copy has ended well; after a failure the transaction is spoiled
    // as it would be by the statement read row by row.
    if (std::exchange(m_copySavepoint, false)) command("RELEASE SAVEPOINT " + QByteArray(kCopySavepoint));
  }

  // Marks the run cancelled: a read that runs ahead of its awaiter (see runStatement) does not
  // see the awaiting task's cancellation, so the run's handler says it here. Any thread.
  void stop() { m_stopped.store(true); }
  bool isStopped() const { return m_stopped.load() || WendriftKit::isCancelled(); }

  std::int64_t rowsRead() const { return m_rowsRead; }
  // The statement has no more rows to give (read to its end, failed or stopped).
  bool ended() const { return m_ended; }
  bool truncated() const { return m_truncated; }
  bool stoppedEarly() const { return m_stoppedEarly; }

 private:
  static PGCell cell(PGresult* result, int column, const PGTypeCatalog* types) {
    PGCell cell;
    cell.type = PQftype(result, column);
    cell.binary = PQfformat(result, column) == 1;
    cell.types = types;
    if (!PQgetisnull(result, 0, column)) {
      cell.bytes = PQgetvalue(result, 0, column);
      cell.length = PQgetlength(result, 0, column);
    }
    return cell;
  }

  // Parses the statement into the unnamed prepared statement and returns its columns' types, in
  // one round trip (parse and describe in a pipeline). Throws the server's error as a run does.
  DescribedColumns describe(PGconn* conn, const QByteArray& text, const EncodedBinds& binds, int count) {
    if (!PQenterPipelineMode(conn)) throw DBError::connection(m_connection->errorText());
    if (!PQsendPrepare(conn, "", text.constData(), count, binds.types.data()) || !PQsendDescribePrepared(conn, "") ||
        !PQpipelineSync(conn)) {
      const QString failure = m_connection->errorText();
      PQexitPipelineMode(conn);
      throw DBError::connection(failure);
    }
    DescribedColumns described;
    int commands = 0;
    const PipelineEnd end = readToSync(m_connection, [&](PGresult* result) {
      ++commands;
      if (PQresultStatus(result) == PGRES_COMMAND_OK && commands == 2)
        for (int c = 0; c < PQnfields(result); ++c) {
          described.names.append(QString::fromUtf8(PQfname(result, c)));
          described.types.push_back(PQftype(result, c));
          described.modifiers.push_back(PQfmod(result, c));
        }
    });
    PQexitPipelineMode(conn);
    if (end.interrupted) {
      m_connection->interrupt();
      throw PGConnection::Interrupted();
    }
    if (end.failure) {
      m_ended = true;
      throw DBError::server(*end.failure, end.sqlState);
    }
    return described;
  }

  // Asks the catalog what the types are made of (domains, enums, composites, ranges, arrays and
  // what those hold in turn) and keeps the answer on the connection. A failed look-up leaves the
  // types unknown, so their columns come as text.
  void learnTypes(PGconn* conn, const std::vector<std::uint32_t>& unknown) {
    const bool multiranges = PQserverVersion(conn) >= 140000;
    const QByteArray sql = QByteArray(R"(WITH RECURSIVE walk(oid) AS (
  SELECT u FROM pg_catalog.unnest($1::pg_catalog.oid[]) AS u
  UNION
  SELECT n.next FROM walk w JOIN pg_catalog.pg_type t ON t.oid = w.oid
  CROSS JOIN LATERAL (
    SELECT t.typbasetype WHERE t.typtype = 'd'
    UNION ALL SELECT t.typelem WHERE t.typinput = 'pg_catalog.array_in'::pg_catalog.regproc
    UNION ALL SELECT r.rngsubtype FROM pg_catalog.pg_range r WHERE r.rngtypid = t.oid
    )") + (multiranges ? "UNION ALL SELECT r.rngtypid FROM pg_catalog.pg_range r WHERE r.rngmultitypid = t.oid" : "") +
                           R"(
    UNION ALL SELECT a.atttypid FROM pg_catalog.pg_attribute a
      WHERE t.typtype = 'c' AND a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped
  ) AS n(next)
)
SELECT t.oid,
  CASE WHEN t.typinput = 'pg_catalog.array_in'::pg_catalog.regproc THEN 'a' ELSE t.typtype::text END,
  CASE WHEN t.typtype = 'd' THEN t.typbasetype
    WHEN t.typinput = 'pg_catalog.array_in'::pg_catalog.regproc THEN t.typelem
    WHEN t.typtype = 'r' THEN (SELECT r.rngsubtype FROM pg_catalog.pg_range r WHERE r.rngtypid = t.oid)
    )" + QByteArray(multiranges ? "WHEN t.typtype = 'm' THEN (SELECT r.rngtypid FROM pg_catalog.pg_range r WHERE r.rngmultitypid = t.oid)" : "") +
                           R"(
    ELSE 0::pg_catalog.oid END,
  CASE WHEN t.typtype = 'c' THEN pg_catalog.array_to_string(ARRAY(SELECT a.atttypid FROM pg_catalog.pg_attribute a
    WHERE a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum), ',') ELSE '' END
FROM walk w JOIN pg_catalog.pg_type t ON t.oid = w.oid)";
    QByteArray list = "{";
    for (std::size_t i = 0; i < unknown.size(); ++i) list += (i ? "," : "") + QByteArray::number(unknown[i]);
    list += "}";
    const char* values[] = {list.constData()};
    if (!PQsendQueryParams(conn, sql.constData(), 1, nullptr, values, nullptr, nullptr, 0)) return;
    while (PGresult* result = m_connection->waitResult()) {
      if (PQresultStatus(result) == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(result); ++row) {
          PGTypeEntry entry;
          switch (PQgetvalue(result, row, 1)[0]) {
            case 'd': entry.kind = PGTypeEntry::Kind::domain; break;
            case 'e': entry.kind = PGTypeEntry::Kind::enumeration; break;
            case 'c': entry.kind = PGTypeEntry::Kind::composite; break;
            case 'r': entry.kind = PGTypeEntry::Kind::range; break;
            case 'm': entry.kind = PGTypeEntry::Kind::multirange; break;
            case 'a': entry.kind = PGTypeEntry::Kind::array; break;
            default: entry.kind = PGTypeEntry::Kind::other; break;
          }
          entry.target = std::uint32_t(std::strtoul(PQgetvalue(result, row, 2), nullptr, 10));
          for (const QByteArray& field : QByteArray(PQgetvalue(result, row, 3)).split(',')) {
            if (!field.isEmpty()) entry.fields.push_back(std::uint32_t(field.toULong()));
          }
          m_connection->types().insert(std::uint32_t(std::strtoul(PQgetvalue(result, row, 0), nullptr, 10)),
                                       std::move(entry));
        }
      }
      PQclear(result);
    }
    // What the walk did not reach stays unknown without asking again each statement.
    for (const std::uint32_t type : unknown) {
      if (!m_connection->types().contains(type)) m_connection->types().insert(type, PGTypeEntry{});
    }
  }

  [[noreturn]] void failWith(PGresult* result) {
    const QString text = resultErrorText(result, m_connection);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const QString sqlState = state ? QString::fromLatin1(state) : QString();
    PQclear(result);
    if (result == m_pending) m_pending = nullptr;
    m_connection->drain();
    m_ended = true;
    throw DBError::server(text, sqlState);
  }

  // Runs `body`, turning a wake of the connection into the session's end or the task's
  // cancellation (after the server was asked to stop and the result drained).
  template <class F>
  std::invoke_result_t<F&> guarded(F&& body) {
    for (;;) {
      try {
        return body();
      } catch (const PGConnection::Interrupted&) {
        if (m_connection->isClosing()) {
          // A run stopped at the moment its statement went out: the session's own cancel request
          // may have come before the statement, so the server is asked once more before the
          // connection goes (a busy backend would not read the close until its statement ends).
          if (isStopped()) {
            try {
              m_connection->cancelAndDrain();
            } catch (const PGConnection::Interrupted&) {
              // The drain meets the close, as expected.
            }
          }
          throw DBError::connection(kSessionEnded);
        }
        if (isStopped()) {
          try {
            m_connection->cancelAndDrain();
          } catch (const PGConnection::Interrupted&) {
            throw DBError::connection(kSessionEnded);
          }
          m_ended = true;
          throw WendriftKit::CancellationError();
        }
        m_connection->clearInterrupt();
      }
    }
  }

  PGConnection* m_connection;
  PGresult* m_pending = nullptr;
  std::vector<DuckColumnType> m_types;
  // Batches in flight: the one being read, those read ahead, the one the sink stores.
  std::shared_ptr<DuckBatchPool> m_batches = std::make_shared<DuckBatchPool>(PostgresDriver::kReadAhead + 2);
  int m_rowCap = 0;
  bool m_uncapped = false;
  bool m_hasSink = false;
  bool m_streaming = false;
  bool m_ended = false;
  bool m_truncated = false;
  bool m_stoppedEarly = false;
  std::int64_t m_kept = 0;
  std::int64_t m_rowsRead = 0;
  std::atomic<bool> m_stopped{false};
  // The statement's rows come as a binary COPY (see start): the columns' types, whether the
  // stream's header was read, and each column's bytes in the row being read.
  bool m_copy = false;
  bool m_copySavepoint = false;
  bool m_copyHeaderRead = false;
  std::vector<std::uint32_t> m_copyTypes;
  std::vector<std::pair<const char*, int>> m_copyCells;
};

// What one command of a pipeline answers: a statement's results, the preparation of a kept
// statement, or the probe of the server process.
enum class PipelineCommand { statement, preparation, probe };

// What one pipeline sent, in the order its results come back: each command's kind, whether it
// runs a gate (DatabaseSession::OwnStatement::gate), and the names of the statements it prepares.
struct SentPipeline {
  std::vector<PipelineCommand> commands;
  std::vector<bool> gates;
  std::vector<QByteArray> preparing;
};

// Queues the statements, the preparation of any kept one not yet prepared, and the process probe;
// false when libpq refused one of them.
bool sendPipeline(PGConnection* connection, PGconn* conn, const QList<DatabaseSession::OwnStatement>& statements,
                  SentPipeline& out) {
  const bool anyKept = std::any_of(statements.cbegin(), statements.cend(),
                                   [](const DatabaseSession::OwnStatement& s) { return !s.keptAs.isEmpty(); });
  const bool keeps = anyKept && connection->oneProcess() == PGConnection::OneProcess::yes;
  const bool probe = anyKept && connection->oneProcess() == PGConnection::OneProcess::unknown;
  bool sent = true;
  for (const DatabaseSession::OwnStatement& statement : statements) {
    const QByteArray text = statement.sql.toUtf8();
    const EncodedBinds encoded(statement.binds);
    const int count = int(statement.binds.size());
    if (!statement.preparedAs.isEmpty()) {
      // Answered by a result of its own with no rows, as a statement's.
      const QByteArray name = statement.preparedAs.toUtf8();
      sent = sent && PQsendPrepare(conn, name.constData(), text.constData(), count, encoded.types.data());
    } else if (keeps && !statement.keptAs.isEmpty()) {
      const QByteArray name = statement.keptAs.toUtf8();
      if (!connection->keptStatements().contains(name)) {
        sent = sent && PQsendPrepare(conn, name.constData(), text.constData(), count, encoded.types.data());
        out.commands.push_back(PipelineCommand::preparation);
        out.gates.push_back(false);
        out.preparing.push_back(name);
      }
      sent = sent && PQsendQueryPrepared(conn, name.constData(), count, encoded.values.data(), encoded.lengths.data(),
                                         encoded.formats.data(), 0);
    } else {
      sent = sent && PQsendQueryParams(conn, text.constData(), count, encoded.types.data(), encoded.values.data(),
                                       encoded.lengths.data(), encoded.formats.data(), 0);
    }
    out.commands.push_back(PipelineCommand::statement);
    out.gates.push_back(statement.gate);
  }
  if (probe) {
    sent = sent && PQsendQueryParams(conn, "SELECT pg_catalog.pg_backend_pid()", 0, nullptr, nullptr, nullptr, nullptr, 0);
    out.commands.push_back(PipelineCommand::probe);
    out.gates.push_back(false);
  }
  return sent;
}

// Takes one pipeline's results as they come: a statement's rows into its QueryResult, a
// preparation into the connection's kept statements, the probe's answer into the connection.
class PipelineResults {
 public:
  PipelineResults(PGConnection* connection, const SentPipeline& sent) : m_connection(connection), m_sent(sent) {}

  void take(PGresult* result) {
    const ExecStatusType status = PQresultStatus(result);
    // Every command ends with one result that is not a row of its own.
    const PipelineCommand kind =
        m_command < m_sent.commands.size() ? m_sent.commands[m_command] : PipelineCommand::statement;
    if (status == PGRES_FATAL_ERROR && !m_failed) {
      m_failed = true;
      m_gateClosed = m_command < m_sent.gates.size() && m_sent.gates[m_command];
    }
    if (status != PGRES_SINGLE_TUPLE) ++m_command;
    if (kind == PipelineCommand::preparation) {
      // Prepared statements outlive a failed transaction: it is kept from here on.
      if (status == PGRES_COMMAND_OK && m_prepared < m_sent.preparing.size())
        m_connection->keptStatements().insert(m_sent.preparing[m_prepared]);
      ++m_prepared;
      return;
    }
    if (kind == PipelineCommand::probe) {
      if (status == PGRES_TUPLES_OK && PQntuples(result) == 1)
        m_connection->setOneProcess(QByteArray(PQgetvalue(result, 0, 0)).toInt() == m_connection->backendPID()
                                        ? PGConnection::OneProcess::yes
                                        : PGConnection::OneProcess::no);
      return;
    }
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_SINGLE_TUPLE) return;
    takeRows(result);
    if (status != PGRES_SINGLE_TUPLE) {
      m_current.totalRows = m_received;
      m_out.append(std::move(m_current));
      m_current = QueryResult{};
      m_received = 0;
    }
  }

  // Whether the first command that failed was a gate's.
  bool gateClosed() const { return m_gateClosed; }
  QList<QueryResult> results() && { return std::move(m_out); }

 private:
  // A statement's rows may come one result each (when the connection reads row by row), then an
  // empty result that ends them.
  void takeRows(PGresult* result) {
    const int columns = PQnfields(result);
    if (m_current.columns.isEmpty())
      for (int c = 0; c < columns; ++c) m_current.columns.append(QString::fromUtf8(PQfname(result, c)));
    const int rows = PQntuples(result);
    for (int r = 0; r < rows; ++r) {
      ++m_received;
      if (m_current.rows.size() >= 2000) {
        m_current.truncated = true;
        continue;
      }
      QStringList row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c)
        row.append(PQgetisnull(result, r, c) ? QString()
                                             : QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
      m_current.rows.append(std::move(row));
    }
  }

  PGConnection* m_connection;
  const SentPipeline& m_sent;
  QList<QueryResult> m_out;
  QueryResult m_current;
  std::int64_t m_received = 0;
  std::size_t m_command = 0;
  std::size_t m_prepared = 0;
  bool m_failed = false;
  bool m_gateClosed = false;
};

// The app's own statements in one pipeline (see PostgresDriver::runPipeline); on the
// connection's executor. A kept statement (OwnStatement::keptAs) is prepared once and then only
// executed, on a connection known to stay on one server process; until that is known it is sent
// like any other, and the pipeline also asks the server for its process id.
QList<QueryResult> readPipeline(PGConnection* connection, const QList<DatabaseSession::OwnStatement>& statements) {
  PGconn* conn = connection->raw();
  if (!conn || connection->isClosing()) throw DBError::connection(kSessionEnded);
  if (!PQenterPipelineMode(conn)) throw DBError::connection(connection->errorText());
  SentPipeline sent;
  if (!sendPipeline(connection, conn, statements, sent) || !PQpipelineSync(conn)) {
    const QString failure = connection->errorText();
    PQexitPipelineMode(conn);
    throw DBError::connection(failure);
  }
  PipelineResults results(connection, sent);
  PipelineEnd end;
  try {
    end = readToSync(connection, [&](PGresult* result) { results.take(result); });
  } catch (const PGConnection::Interrupted&) {
    throw DBError::connection(kSessionEnded);
  }
  PQexitPipelineMode(conn);
  if (end.interrupted) {
    if (connection->isClosing()) throw DBError::connection(kSessionEnded);
    throw WendriftKit::CancellationError();
  }
  if (end.failure && results.gateClosed()) throw DBError::closedGate(*end.failure, end.sqlState);
  if (end.failure) throw DBError::server(*end.failure, end.sqlState);
  return std::move(results).results();
}

// One batch read on the connection's executor, as a task of its own so that it can run while the
// sink stores the batch before it.
WendriftKit::Task<Chunk> readChunk(PGConnection* connection, std::shared_ptr<StatementReader> reader) {
  StatementReader* r = reader.get();
  auto job = [r] { return r->read(PostgresDriver::kBatchSize); };
  co_return co_await connection->executor().run(std::move(job));
}

// What a run asks of its reader besides the statement: the display rows it keeps and where the
// rows stream to.
struct ReadOptions {
  int rowCap = 0;
  bool uncapped = false;
  ResultSink* sink = nullptr;
};

// The statement's columns and its first batch.
struct Opening {
  Description description;
  Chunk chunk;
};

// The reads of the next batches run on the connection's executor while the sink stores the one
// before on its own: the server's rows keep arriving while the sink is slow for a moment (the
// results engine writes a full row group in one go). The reads queue on the connection's serial
// executor, so they run in order. `inFlight`: the sink failed before the statement's rows were
// all read.
struct ReadsAhead {
  std::deque<WendriftKit::Task<Chunk>> reads;
  bool inFlight = false;
};

// How many batches go ahead of the sink after `batch`: as many as kReadAheadBytes hold at its
// size, so that narrow rows cover the engine's pause at a full row group and wide ones keep the
// memory held in bounds (a batch past kBatchBytes is a row of megabytes: one goes ahead).
std::size_t readAheadDepth(const DuckBatch& batch) {
  const std::size_t bytes = batch.byteSize();
  if (bytes > kBatchBytes) return 1;
  return std::clamp<std::size_t>(PostgresDriver::kReadAheadBytes / std::max<std::size_t>(bytes, 1), 1,
                                 PostgresDriver::kReadAhead);
}

// The statement starts and its first batch is read in one job, so that a small result costs one
// hop to the connection's thread and back.
WendriftKit::Task<Opening> openStatement(PGConnection* connection, StatementReader* reader, QString sql,
                                         std::vector<SQLValue> binds, DatabaseSession::StatementShape shape,
                                         ReadOptions options) {
  auto job = [reader, &sql, &binds, &shape, options] {
    Opening o{reader->start(sql, binds, shape), {}};
    const bool streams = options.sink && !o.description.columns.empty();
    reader->configure(options.rowCap, options.uncapped, options.sink != nullptr, streams);
    o.chunk = reader->read(PostgresDriver::kBatchSize);
    return o;
  };
  co_return co_await connection->executor().run(std::move(job));
}

// Begins the sink once the first batch is here; false when nothing streams (no sink, or a result
// without columns).
WendriftKit::Task<bool> beginSink(ResultSink* sink, StatementReader* reader, std::vector<DuckColumn> columns,
                                  ReadsAhead* ahead) {
  if (!sink || columns.empty()) co_return false;
  ahead->inFlight = !reader->ended();
  co_await sink->begin(std::move(columns));
  ahead->inFlight = false;
  co_return true;
}

// The batches from `first` on into `rows` (their display rows) and the sink (null when nothing
// streams), reading ahead of it, to the sink's finish.
WendriftKit::Task<void> streamRows(PGConnection* connection, std::shared_ptr<StatementReader> reader,
                                   ResultSink* sink, Chunk first, QList<QStringList>* rows, ReadsAhead* ahead) {
  Chunk chunk = std::move(first);
  for (;;) {
    rows->append(std::move(chunk.displayRows));
    const std::size_t depth = sink ? readAheadDepth(chunk.batch) : 1;
    while (!chunk.ended && ahead->reads.size() < depth) ahead->reads.push_back(readChunk(connection, reader));
    if (sink && !chunk.batch.empty()) co_await sink->append(std::move(chunk.batch));
    if (chunk.ended) break;
    WendriftKit::Task<Chunk> next = std::move(ahead->reads.front());
    ahead->reads.pop_front();
    chunk = co_await next;
  }
  // Reads queued past the end find the statement ended and return at once.
  for (const WendriftKit::Task<Chunk>& read : ahead->reads) co_await read.completion();
  ahead->reads.clear();
  if (sink) co_await sink->finish();
}

// After a failure: the reads still ahead end before the reader goes, and a statement still
// running is stopped so that the session can run the next one.
WendriftKit::Task<void> settleAfterFailure(PGConnection* connection, StatementReader* reader, ReadsAhead* ahead) {
  bool inFlight = ahead->inFlight;
  bool wokenHere = false;
  if (!ahead->reads.empty()) {
    reader->stop();
    connection->interrupt();
    wokenHere = true;
    for (const WendriftKit::Task<Chunk>& read : ahead->reads) {
      co_await read.completion();
      // Their failure is the statement's, which the run reports: the session ended under them,
      // or the server went away.
      (void)read.error();
    }
    inFlight = !reader->ended();
  }
  if ((!inFlight && !wokenHere) || connection->isClosing()) co_return;
  // The wake-up sent to the reads ahead goes with the statement: left behind, it would stop the
  // session's next command.
  try {
    auto job = [connection, inFlight] {
      connection->clearInterrupt();
      if (inFlight) connection->cancelAndDrain();
    };
    co_await connection->executor().run(std::move(job), WendriftKit::RunPolicy::runRegardless);
  } catch (...) {
    // The session is closing; its end reports itself.
  }
}

// A sink's abort never fails the run's own report (in a cancelled task its hop may).
WendriftKit::Task<void> abortSink(ResultSink* sink) {
  if (!sink) co_return;
  try {
    co_await sink->abort();
  } catch (...) {
  }
}

// The run's failure as it reports it: a statement stopped because its task was cancelled reports
// the cancellation, whichever of the server's answer and the wake-up came first.
[[noreturn]] void rethrowRunFailure(std::exception_ptr failure) {
  if (WendriftKit::isCancelled()) throw WendriftKit::CancellationError();
  try {
    std::rethrow_exception(failure);
  } catch (const WendriftKit::ExecutorClosedError&) {
    throw DBError::connection(kSessionEnded);
  }
}

}  // namespace

WendriftKit::Task<std::unique_ptr<PGConnection>> PostgresDriver::connect() const {
  co_return co_await PGConnection::connect(m_config);
}

WendriftKit::Task<void> PostgresDriver::execute(PGConnection* connection, QString sql, bool serverMessageAsSent) {
  auto job = [connection, &sql, serverMessageAsSent] {
    if (!connection->raw() || connection->isClosing()) throw DBError::connection(kSessionEnded);
    try {
      if (PGresult* failed = commandsToEnd(connection, sql.toUtf8())) {
        const QString failure = resultErrorText(failed, connection, serverMessageAsSent);
        PQclear(failed);
        throw DBError::connection(failure);
      }
    } catch (const PGConnection::Interrupted&) {
      if (connection->isClosing()) throw DBError::connection(kSessionEnded);
      connection->cancelAndDrain();
      throw WendriftKit::CancellationError();
    }
  };
  co_await connection->executor().run(std::move(job));
}

WendriftKit::Task<void> PostgresDriver::discardAllButKept(PGConnection* connection) {
  auto job = [connection] {
    PGconn* conn = connection->raw();
    if (!conn || connection->isClosing()) throw DBError::connection(kSessionEnded);
    // DISCARD ALL, step by step, without DEALLOCATE ALL and DISCARD PLANS; the prepared
    // statements are listed instead, and all but the kept ones deallocated after.
    const bool keeps = !connection->keptStatements().isEmpty();
    const char* const sql = keeps ? "CLOSE ALL; SET SESSION AUTHORIZATION DEFAULT; RESET ALL; UNLISTEN *; "
                                    "SELECT pg_catalog.pg_advisory_unlock_all(); DISCARD TEMP; DISCARD SEQUENCES; "
                                    "SELECT name FROM pg_catalog.pg_prepared_statements"
                                  : "DISCARD ALL";
    std::vector<QByteArray> others;
    try {
      const auto run = [&](const char* text, bool listing) {
        if (!PQsendQuery(conn, text)) throw DBError::connection(connection->errorText());
        std::optional<QString> failure;
        while (PGresult* result = connection->waitResult()) {
          const ExecStatusType status = PQresultStatus(result);
          if (!failure && status == PGRES_FATAL_ERROR) failure = resultErrorText(result, connection);
          if (listing && status == PGRES_TUPLES_OK && PQnfields(result) == 1)
            for (int r = 0; r < PQntuples(result); ++r) {
              const QByteArray name(PQgetvalue(result, r, 0), PQgetlength(result, r, 0));
              // The unnamed statement is listed too; the next statement replaces it.
              if (!name.isEmpty() && !connection->keptStatements().contains(name)) others.push_back(name);
            }
          PQclear(result);
        }
        if (failure) throw DBError::connection(*failure);
      };
      run(sql, keeps);
      for (const QByteArray& name : others) {
        char* quoted = PQescapeIdentifier(conn, name.constData(), std::size_t(name.size()));
        if (!quoted) throw DBError::connection(connection->errorText());
        const QByteArray statement = QByteArray("DEALLOCATE ") + quoted;
        PQfreemem(quoted);
        run(statement.constData(), false);
      }
    } catch (const PGConnection::Interrupted&) {
      if (connection->isClosing()) throw DBError::connection(kSessionEnded);
      connection->cancelAndDrain();
      throw WendriftKit::CancellationError();
    }
  };
  co_await connection->executor().run(std::move(job));
}

WendriftKit::Task<void> PostgresDriver::deallocateKept(PGConnection* connection) {
  auto collect = [connection] {
    PGconn* conn = connection->raw();
    if (!conn || connection->isClosing()) throw DBError::connection(kSessionEnded);
    QByteArray statements;
    for (const QByteArray& name : std::as_const(connection->keptStatements())) {
      char* quoted = PQescapeIdentifier(conn, name.constData(), std::size_t(name.size()));
      if (!quoted) throw DBError::connection(connection->errorText());
      statements += QByteArray("DEALLOCATE ") + quoted + ';';
      PQfreemem(quoted);
    }
    // Forgotten before they are sent: whatever the server answers, they are prepared anew.
    connection->keptStatements().clear();
    return QString::fromUtf8(statements);
  };
  const QString script = co_await connection->executor().run(std::move(collect));
  if (!script.isEmpty()) co_await execute(connection, script);
}

WendriftKit::Task<QList<QueryResult>> PostgresDriver::runPipeline(PGConnection* connection,
                                                                  QList<DatabaseSession::OwnStatement> statements) {
  const auto start = std::chrono::steady_clock::now();
  const QList<DatabaseSession::OwnStatement>* sent = &statements;
  auto job = [connection, sent] { return readPipeline(connection, *sent); };
  QList<QueryResult> results = co_await connection->executor().run(std::move(job));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (QueryResult& result : results) result.duration = seconds;
  co_return results;
}

WendriftKit::Task<void> PostgresDriver::testConnection() const {
  std::unique_ptr<PGConnection> connection = co_await connect();
  std::exception_ptr failure;
  try {
    for (const std::u16string& statement : WendriftSQL::SQLStatements::split(m_config.setupSQL.toStdU16String())) {
      if (statement.empty()) continue;
      co_await execute(connection.get(), QString::fromStdU16String(statement));
    }
    co_await execute(connection.get(), QStringLiteral("SELECT 1"));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await connection->close();
  if (failure) std::rethrow_exception(failure);
}

WendriftKit::Task<QueryResult> PostgresDriver::runStatement(PGConnection* connection, QString sql,
                                                            std::vector<SQLValue> binds, int rowCap, bool uncapped,
                                                            ResultSink* sink, DatabaseSession::StatementShape shape) {
  const auto start = std::chrono::steady_clock::now();
  auto reader = std::make_shared<StatementReader>(connection);
  // A cancellation wakes the wait for the server at once; the reader then stops the statement.
  WendriftKit::CancellationHandler onCancel([connection, r = reader.get()] {
    r->stop();
    connection->interrupt();
  });
  QueryResult result;
  ReadsAhead ahead;
  std::exception_ptr failure;
  try {
    Opening opening = co_await openStatement(connection, reader.get(), std::move(sql), std::move(binds),
                                             std::move(shape), {rowCap, uncapped, sink});
    result.columns = opening.description.names;
    const bool streams = co_await beginSink(sink, reader.get(), std::move(opening.description.columns), &ahead);
    co_await streamRows(connection, reader, streams ? sink : nullptr, std::move(opening.chunk), &result.rows, &ahead);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await settleAfterFailure(connection, reader.get(), &ahead);
    co_await abortSink(sink);
    rethrowRunFailure(failure);
  }
  result.truncated = reader->truncated();
  if (!reader->stoppedEarly()) result.totalRows = reader->rowsRead();
  result.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  co_return result;
}

}  // namespace Wendrift
