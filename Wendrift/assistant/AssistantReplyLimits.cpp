#include "assistant/AssistantReplyLimits.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "database/DBError.h"
#include "results/DuckDBError.h"

namespace Wendrift {

namespace {

// Counts written with thousands separators whatever the user's locale: the model reads them.
QString grouped(qulonglong count) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(count); }

}  // namespace

QString AssistantReplyLimits::cappedCell(const QString& value) {
  if (value.size() <= kCellCharacters) return value;
  qsizetype cut = kCellCharacters;
  if (value.at(cut - 1).isHighSurrogate()) --cut;
  return value.left(cut) + QStringLiteral("… (") + grouped(qulonglong(value.size())) + QStringLiteral(" characters)");
}

void AssistantReplyLimits::capRows(QList<QStringList>& rows) {
  for (QStringList& row : rows)
    for (QString& cell : row)
      if (cell.size() > kCellCharacters) cell = cappedCell(cell);
}

void AssistantReplyLimits::capAggregates(QList<ColumnAggregate>& aggregates) {
  for (ColumnAggregate& aggregate : aggregates) {
    if (aggregate.min) aggregate.min = cappedCell(*aggregate.min);
    if (aggregate.max) aggregate.max = cappedCell(*aggregate.max);
    for (QString& example : aggregate.examples) example = cappedCell(example);
  }
}

QString AssistantReplyLimits::cappedReply(const QString& reply) {
  // UTF-8 takes at most three bytes per UTF-16 unit, so a short reply needs no counting.
  if (reply.size() * 3 <= kReplyBytes) return reply;
  const qsizetype total = reply.toUtf8().size();
  if (total <= kReplyBytes) return reply;
  const QString note = QStringLiteral("\n[reply cut at 64 KiB of %1 bytes — the full result is in the DuckDB table "
                                      "named above when one was stored; read it with query_results.]")
                           .arg(grouped(qulonglong(total)));
  const qsizetype budget = kReplyBytes - note.toUtf8().size();
  qsizetype bytes = 0;
  qsizetype i = 0;
  while (i < reply.size()) {
    const char16_t unit = reply.at(i).unicode();
    const bool pair = QChar::isHighSurrogate(unit) && i + 1 < reply.size() && reply.at(i + 1).isLowSurrogate();
    const qsizetype width = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    if (bytes + width > budget) break;
    bytes += width;
    i += pair ? 2 : 1;
  }
  return reply.left(i) + note;
}

namespace {
constexpr auto kServerBoundMarker = "wendrift row bound ";
}  // namespace

namespace {

// The longest text of a value of a built-in type whose text is short whatever the value: numbers
// but numeric, dates and times in every DateStyle and IntervalStyle, money (its output is made in
// 128 bytes), uuids, addresses, geometric values of a few floats, names.
constexpr std::size_t kShortValueBytes = 128;

bool isShortType(std::uint32_t type) {
  switch (type) {
    case 16: case 18: case 19: case 20: case 21: case 23: case 26: case 27: case 28: case 29:  // bool … cid
    case 600: case 601: case 603: case 628: case 718:  // point, lseg, box, line, circle
    case 650: case 700: case 701: case 774: case 790: case 829: case 869:  // cidr … inet
    case 1082: case 1083: case 1114: case 1184: case 1186: case 1266:  // date … timetz
    case 2278: case 2950: case 3220: case 5069:  // void, uuid, pg_lsn, xid8
      return true;
    default:
      return false;
  }
}

constexpr std::uint32_t kBytea = 17;
constexpr std::uint32_t kNumeric = 1700;

// The longest text of a numeric of that modifier: its digits, a sign, a point and a leading zero;
// unconstrained, 131,072 digits before the point and 16,383 after.
std::size_t numericTextBytes(int modifier) {
  if (modifier < 4) return 131072 + 16383 + 3;
  const int precision = ((modifier - 4) >> 16) & 0xffff;
  const int scale = (((modifier - 4) & 0x7ff) ^ 1024) - 1024;  // an 11-bit signed number
  return std::max<std::size_t>(std::size_t(precision) + std::size_t(std::abs(scale)) + 3, 9);  // "-Infinity"
}

// The types whose stored length is their text's: octet_length reads it from the value's header,
// without decompressing or fetching a stored value.
bool isStoredText(std::uint32_t type) { return type == 25 || type == 1042 || type == 1043; }  // text, bpchar, varchar

// True for a row of q whose text is within the bound, an error naming its length for another.
// The error's text depends on the row, so the planner cannot fold it into a constant and raise it
// for every statement. ROW(q.*) is the whole row even where a column is named q. The operators
// are the catalog's by name: the statement runs on the session's search path, where another
// schema's >(integer, integer) would be an exact match.
QString rowTextCheck() {
  return QStringLiteral("CASE WHEN pg_catalog.octet_length(ROW(q.*)::pg_catalog.text) OPERATOR(pg_catalog.>) %1 THEN "
                        "pg_catalog.textcat('%2', pg_catalog.octet_length(ROW(q.*)::pg_catalog.text)::pg_catalog.text)"
                        "::pg_catalog.int4 OPERATOR(pg_catalog.>) 0 ELSE true END")
      .arg(2 * AssistantReplyLimits::kRowBytes)
      .arg(QString::fromLatin1(kServerBoundMarker));
}

}  // namespace

QString AssistantReplyLimits::serverBoundedStatement(const QString& statement,
                                                     const QList<DatabaseSession::DescribedColumn>& columns) {
  const std::size_t bound = 2 * kRowBytes;
  // A row's text is its values' texts, each quoted (at most twice its length and two quotes),
  // between commas and parentheses: at most 3n + 1 + 2·(the texts' sum) bytes.
  enum class Measure { fixed, stored, bytea, text };
  struct Column {
    Measure measure;
    std::size_t bytes = 0;  // for a fixed one
  };
  QList<Column> measured;
  std::size_t fixedBytes = 0;
  const auto columnOf = [](const DatabaseSession::DescribedColumn& column, bool numericsFixed) -> Column {
    if (isShortType(column.type)) return {Measure::fixed, kShortValueBytes};
    if (column.type == kNumeric && (numericsFixed || column.modifier >= 4))
      return {Measure::fixed, numericTextBytes(column.modifier)};
    if (isStoredText(column.type)) return {Measure::stored};
    if (column.type == kBytea) return {Measure::bytea};
    return {Measure::text};
  };
  // Unconstrained numerics are taken at their longest while that leaves most of the bound to the
  // other values, and else measured.
  std::size_t numericBytes = 0;
  for (const DatabaseSession::DescribedColumn& column : columns)
    if (column.type == kNumeric && column.modifier < 4) numericBytes += numericTextBytes(column.modifier);
  const bool numericsFixed = 2 * numericBytes <= bound / 4;
  QList<Column> kinds;
  for (const DatabaseSession::DescribedColumn& column : columns) {
    kinds.append(columnOf(column, numericsFixed));
    if (kinds.back().measure == Measure::fixed) fixedBytes += kinds.back().bytes;
    else measured.append(kinds.back());
  }
  if (measured.isEmpty()) return statement;
  const std::size_t n = std::size_t(columns.size());
  // Each measured value's share of what the fixed ones leave (at least a few kilobytes: 1,600
  // columns of the widest fixed type take 400 KB of the 8 MB).
  const std::size_t share = (bound - 3 * n - 1 - 2 * fixedBytes) / (2 * std::size_t(measured.size()));
  QStringList names;
  QStringList outputs;
  QStringList over;
  for (qsizetype c = 0; c < columns.size(); ++c) {
    const QString name = QStringLiteral("c%1").arg(c + 1);
    names.append(name);
    outputs.append(QStringLiteral("q.") + name + QStringLiteral(" AS \"") +
                   QString(columns[c].name).replace(u'"', QStringLiteral("\"\"")) + u'"');
    const QString value = QStringLiteral("q.") + name;
    switch (kinds[c].measure) {
      case Measure::fixed:
        break;
      case Measure::stored:
        over.append(QStringLiteral("pg_catalog.octet_length(%1) OPERATOR(pg_catalog.>) %2").arg(value).arg(share));
        break;
      case Measure::bytea:
        // Hex takes two characters a byte, the escape form at most four.
        over.append(QStringLiteral("pg_catalog.octet_length(%1) OPERATOR(pg_catalog.>) %2").arg(value).arg((share - 2) / 4));
        break;
      case Measure::text:
        // A one-value row's text, which runs the type's output function and no cast an owner may
        // have added to text.
        over.append(QStringLiteral("pg_catalog.octet_length(ROW(%1)::pg_catalog.text) OPERATOR(pg_catalog.>) %2")
                        .arg(value)
                        .arg(share));
        break;
    }
  }
  return QStringLiteral("SELECT ") + outputs.join(QStringLiteral(", ")) + QStringLiteral(" FROM (\n") + statement +
         QStringLiteral("\n) AS q(") + names.join(QStringLiteral(", ")) + QStringLiteral(") WHERE CASE WHEN ") +
         over.join(QStringLiteral(" OR ")) + QStringLiteral(" THEN ") + rowTextCheck() + QStringLiteral(" ELSE true END");
}

std::optional<QString> AssistantReplyLimits::serverBoundMessage(const QString& serverMessage) {
  const qsizetype at = serverMessage.indexOf(QString::fromLatin1(kServerBoundMarker));
  if (at < 0) return std::nullopt;
  const qsizetype end = at + qsizetype(std::strlen(kServerBoundMarker));
  qsizetype digits = end;
  while (digits < serverMessage.size() && serverMessage.at(digits).isDigit()) ++digits;
  const std::size_t bytes = serverMessage.mid(end, digits - end).toULongLong();
  return QStringLiteral("A row of the result holds %1 bytes, more than the %2 MB a row may hold in the assistant’s "
                        "results — select fewer or shorter values (for example left(column, 1000)).")
      .arg(grouped(bytes))
      .arg(kRowBytes >> 20);
}

std::optional<QString> AssistantReplyLimits::engineMemoryMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DuckDBError& error) {
    if (!error.outOfMemory()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return QStringLiteral("The result is larger than the memory the assistant keeps for query results — select fewer "
                        "rows or columns (for example add LIMIT 1000), or shorter values (for example "
                        "left(column, 1000)). Nothing of it was kept.");
}

QString AssistantReplyLimits::oversizedRowMessage(std::int64_t row, std::size_t bytes) {
  return QStringLiteral("Row %1 of the result holds %2 bytes, more than the %3 MB a row may hold in the assistant’s "
                        "results — select fewer or shorter values (for example left(column, 1000)).")
      .arg(row)
      .arg(grouped(bytes))
      .arg(kRowBytes >> 20);
}

WendriftKit::Task<void> RowSizeLimitedSink::begin(std::vector<DuckColumn> columns) {
  co_await m_inner.begin(std::move(columns));
}

WendriftKit::Task<void> RowSizeLimitedSink::append(DuckBatch rows) {
  // Typed batches only come from the driver; a row-values batch is measured by its texts.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::size_t bytes = 0;
    if (rows.isTyped()) {
      for (const DuckBatch::Column& column : rows.columns()) {
        if (column.type.kind == DuckColumnType::Kind::varchar)
          bytes += column.textAt(r).size();
        else
          bytes += DuckBatch::valueWidth(column.type);
      }
    } else {
      for (const DuckValue& value : rows.row(r))
        if (const auto* text = std::get_if<DuckValue::Text>(&value.payload); text && text->value)
          bytes += std::size_t(text->value->size()) * 2;
    }
    if (bytes > m_rowBytes) throw DBError::connection(AssistantReplyLimits::oversizedRowMessage(m_rowsSeen + r + 1, bytes));
  }
  m_rowsSeen += std::int64_t(rows.size());
  co_await m_inner.append(std::move(rows));
}

WendriftKit::Task<void> RowSizeLimitedSink::finish() { co_await m_inner.finish(); }

WendriftKit::Task<void> RowSizeLimitedSink::abort() { co_await m_inner.abort(); }

}  // namespace Wendrift
