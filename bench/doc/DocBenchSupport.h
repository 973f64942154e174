#pragma once

#include <QString>

#include "editor/SQLEditor.h"

namespace Wendrift::DocBench {

// A 1 MB query of 9,000 lines: 1,500 commented reports of five lines each and a blank line.
inline QString script() {
  QString text;
  text.reserve(1 << 20);
  int line = 0;
  while (line < 9000) {
    text += QStringLiteral("-- report %1\n").arg(line);
    text += QStringLiteral("SELECT c.id, lower(c.name) AS name, count(*) AS orders, sum(o.total) AS spent, "
                           "avg(o.total) AS average, max(o.placed_at) AS last_order, min(o.placed_at) AS first_order\n");
    text += QStringLiteral("FROM customers c JOIN orders o ON o.customer_id = c.id JOIN regions r ON r.id = c.region_id\n");
    text += QStringLiteral("WHERE o.placed_at > '2024-01-01' AND o.status <> 'void' AND r.name IN ('north', 'south')\n");
    text += QStringLiteral("GROUP BY c.id, c.name ORDER BY spent DESC, last_order DESC LIMIT 50;\n");
    text += QStringLiteral("\n");
    line += 6;
  }
  return text;
}

// A statement of exactly 999,000 units on one line, as a generated query pasted whole is: select
// items with functions, strings and numbers.
inline QString longLine() {
  constexpr qsizetype kUnits = 999'000;
  const QString tail = QStringLiteral("1 FROM customers c");
  QString line = QStringLiteral("SELECT ");
  line.reserve(kUnits);
  for (int k = 0;; ++k) {
    const QString item = QStringLiteral("lower(c.name_%1) AS n%1, 'v%1', %1, ").arg(k % 1000);
    if (line.size() + item.size() + tail.size() > kUnits) break;
    line += item;
  }
  line += QString(kUnits - line.size() - tail.size(), u' ');
  return line + tail;
}

// The editor options of a query tab's editor, for the bare editor the tab is measured against.
inline SQLEditor::Options queryEditorOptions() {
  SQLEditor::Options options;
  options.showsLineNumbers = true;
  options.statementLines = true;
  options.alwaysVisibleScroller = true;
  return options;
}

}  // namespace Wendrift::DocBench
