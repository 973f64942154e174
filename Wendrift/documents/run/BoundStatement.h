#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "records/DocumentParameter.h"
#include "records/SQLValue.h"

namespace Wendrift {

// The values of a bound statement in placeholder order. Each parameter's values are kept once
// and each marker as a run of them: a statement that names a list of ten values at ten thousand
// markers holds ten values and ten thousand runs, not a hundred thousand strings. Reads as a
// list; two are equal when their values are, however they are held.
class BoundValues {
 public:
  BoundValues() = default;
  // One run over `values`, as a list written out holds them.
  BoundValues(std::initializer_list<SQLValue> values);

  qsizetype size() const { return m_runs.empty() ? 0 : m_runs.back().end; }
  bool isEmpty() const { return size() == 0; }
  // The k-th value, 0 ≤ k < size().
  const SQLValue& operator[](qsizetype k) const;
  const SQLValue& at(qsizetype k) const { return (*this)[k]; }
  // `length` values from `position` (all the rest for a negative length), as a list.
  QList<SQLValue> mid(qsizetype position, qsizetype length = -1) const;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SQLValue;
    using difference_type = std::ptrdiff_t;
    using pointer = const SQLValue*;
    using reference = const SQLValue&;

    const_iterator() = default;
    reference operator*() const { return m_owner->m_pool[m_owner->m_runs[m_run].first + m_offset]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return m_run == other.m_run && m_offset == other.m_offset; }

   private:
    friend class BoundValues;
    const_iterator(const BoundValues* owner, std::size_t run) : m_owner(owner), m_run(run) {}
    const BoundValues* m_owner = nullptr;
    std::size_t m_run = 0;
    qsizetype m_offset = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, m_runs.size()}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  bool operator==(const BoundValues& other) const;
  bool operator==(const QList<SQLValue>& list) const;

  // Building: values kept once (their first place in the pool is returned), then runs of kept
  // values in placeholder order.
  qsizetype keep(const QList<SQLValue>& values);
  void appendRun(qsizetype first, qsizetype count);
  void reserveRuns(std::size_t runs) { m_runs.reserve(runs); }

 private:
  struct Run {
    qsizetype first;  // in m_pool
    qsizetype count;  // never 0
    qsizetype end;    // the values through this run
  };
  QList<SQLValue> m_pool;
  std::vector<Run> m_runs;
};

// A statement whose `:name` markers became positional placeholders, with the values to bind:
// the k-th value belongs to the placeholder numbered (first placeholder + k).
struct BoundStatement {
  QString sql;
  BoundValues values;

  bool operator==(const BoundStatement&) const = default;
};

// Rewrites the `:name` markers the SQL scanner finds in `sql` (none inside literals, comments or
// quoted names) whose name has a parameter in `parameters` (the first of equal names wins),
// numbering placeholders from `firstPlaceholder` in text order. A `multiSelect` takes every
// element of its value list in `values` (a missing entry counts as empty), one placeholder each,
// joined by ", "; every other type its first element; no element gives one placeholder bound to
// null. `datetime` and `dateRange` placeholders are cast: "$k::timestamp" under wall-clock
// binding, "($k::timestamp AT TIME ZONE '<zone>')" otherwise, the zone being the parameter's
// `sqlTimeZoneIdentifier` as a quoted literal. Values are `SQLValue::fromParameterText` of the
// parameter's type, so no value ever enters the text. Markers without a parameter stay as
// written; with none replaced the text comes back unchanged with no values.
BoundStatement bindParameterMarkers(const QString& sql, const QList<DocumentParameter>& parameters,
                                    int firstPlaceholder, const QHash<QString, QList<QString>>& values);

// `text` as an SQL string literal: single quotes, every inner single quote doubled.
QString sqlStringLiteral(const QString& text);

}  // namespace Wendrift
