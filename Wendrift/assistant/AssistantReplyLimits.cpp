#include "assistant/AssistantReplyLimits.h"

#include <QLocale>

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

QString AssistantReplyLimits::serverBoundedStatement(const QString& statement) {
  // The error's text depends on the row, so the planner cannot fold it into a constant and
  // raise it for every statement. ROW(q.*) is the whole row even where a column is named q. The
  // operators are the catalog's by name: the statement runs on the session's search path, where
  // another schema's >(integer, integer) would be an exact match.
  return QStringLiteral("SELECT q.* FROM (\n") + statement +
         QStringLiteral("\n) AS q WHERE CASE WHEN pg_catalog.octet_length(ROW(q.*)::pg_catalog.text) "
                        "OPERATOR(pg_catalog.>) %1 THEN "
                        "pg_catalog.textcat('%2', pg_catalog.octet_length(ROW(q.*)::pg_catalog.text)::pg_catalog.text)"
                        "::pg_catalog.int4 OPERATOR(pg_catalog.>) 0 ELSE true END")
             .arg(2 * kRowBytes)
             .arg(QString::fromLatin1(kServerBoundMarker));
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
