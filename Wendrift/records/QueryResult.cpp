#include "records/QueryResult.h"

#include "records/SQLValue.h"

namespace Wendrift {

bool canonicallyEqual(const QString& a, const QString& b) {
  if (a == b) return true;
  return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

namespace {

bool canonicallyEqual(const QStringList& a, const QStringList& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i)
    if (!Wendrift::canonicallyEqual(a[i], b[i])) return false;
  return true;
}

}  // namespace

const QueryResult& QueryResult::empty() {
  static const QueryResult value;
  return value;
}

bool QueryResult::operator==(const QueryResult& other) const {
  if (duration != other.duration || truncated != other.truncated || totalRows != other.totalRows) return false;
  if (rows.size() != other.rows.size() || !canonicallyEqual(columns, other.columns)) return false;
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (!canonicallyEqual(rows[i], other.rows[i])) return false;
  return true;
}

bool SQLValue::operator==(const SQLValue& other) const {
  if (value.index() != other.value.index()) return false;
  if (const auto* text = std::get_if<QString>(&value)) return canonicallyEqual(*text, std::get<QString>(other.value));
  return value == other.value;
}

}  // namespace Wendrift
