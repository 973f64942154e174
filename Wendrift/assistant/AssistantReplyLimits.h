#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <exception>
#include <optional>

#include "database/DatabaseSession.h"
#include "database/ResultSink.h"
#include "records/ColumnAggregate.h"

namespace Wendrift {

// How much of a result the assistant's `run_query` reads back and keeps: every value in a reply
// at most kCellCharacters long (the rest left out behind an ellipsis and the full length), a
// reply at most kReplyBytes of UTF-8, and no row above kRowBytes in the assistant's engine. A
// model that writes SELECT repeat('x', 500000000) then gets a clear error, not a reply the size
// of the value, and the app does not hold the value again and again on its way to the model.
// Pure functions; any thread.
namespace AssistantReplyLimits {

inline constexpr qsizetype kCellCharacters = 2000;
inline constexpr qsizetype kReplyBytes = 64 * 1024;
inline constexpr std::size_t kRowBytes = std::size_t(4) << 20;

// The value itself when short enough, else its first kCellCharacters characters, "…" and
// " (N characters)".
QString cappedCell(const QString& value);
void capRows(QList<QStringList>& rows);
void capAggregates(QList<ColumnAggregate>& aggregates);
// The reply itself when short enough, else its beginning (whole characters) and a line saying
// that the rest was left out, kReplyBytes in all.
QString cappedReply(const QString& reply);
// The statement as the road runs it, for the columns the server describes of it: the server
// measures each row before it sends the row, and a row whose text is past twice kRowBytes (a
// value's text may double in a row's text) ends the run with an error there, so the app never
// receives it. A row's text is only made where its values may come near that: each value's size
// is known from its type (a number, a date), read from its stored length (text, bytea) or, for
// other types, from its own text, and a row whose every value is within its share of the bound
// passes on those alone. A statement whose types bound every row runs as it is. Only for a
// SELECT, WITH, TABLE or VALUES statement, as split from its script.
QString serverBoundedStatement(const QString& statement, const QList<DatabaseSession::DescribedColumn>& columns);
// The error text of a run the server bound ended, said as the app says it; none for others.
std::optional<QString> serverBoundMessage(const QString& serverMessage);

// The error a row above kRowBytes stops the run with.
QString oversizedRowMessage(std::int64_t row, std::size_t bytes);

// What the road says when the assistant's engine ran out of the memory it keeps for results
// while it stored a run's rows; none for other failures.
std::optional<QString> engineMemoryMessage(const std::exception_ptr& failure);

}  // namespace AssistantReplyLimits

// A sink in front of another that stops the run at the first row above kRowBytes, before that
// row reaches the engine. Threads: as the sink it wraps.
class RowSizeLimitedSink final : public ResultSink {
 public:
  explicit RowSizeLimitedSink(ResultSink& inner, std::size_t rowBytes = AssistantReplyLimits::kRowBytes)
      : m_inner(inner), m_rowBytes(rowBytes) {}

  WendriftKit::Task<void> begin(std::vector<DuckColumn> columns) override;
  WendriftKit::Task<void> append(DuckBatch rows) override;
  WendriftKit::Task<void> finish() override;
  WendriftKit::Task<void> abort() override;

 private:
  ResultSink& m_inner;
  std::size_t m_rowBytes;
  std::int64_t m_rowsSeen = 0;
};

}  // namespace Wendrift
