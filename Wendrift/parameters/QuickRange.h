#pragma once

#include <QList>
#include <QString>

namespace Wendrift {

// A predefined relative range of the date range popup: picking it writes its two expressions,
// which stay relative and are resolved whenever the value is used.
struct QuickRange {
  QString label;
  QString from;
  QString to;

  bool operator==(const QuickRange&) const = default;

  // The 30 ranges in list order ("Last 5 minutes" … "This year so far"); labels are unique.
  static const QList<QuickRange>& all();
  // The ranges whose lower-cased label contains `search` trimmed of spaces and tabs and
  // lower-cased, in list order; all of them for an empty query. Expressions are not searched.
  static QList<QuickRange> filtered(const QString& search);
  // Whether `value` (a date range's value list) holds exactly this range's two texts first.
  bool isPicked(const QList<QString>& value) const;
};

}  // namespace Wendrift
