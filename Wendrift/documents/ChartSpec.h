#pragma once

#include <QString>

namespace Wendrift {

// What a chart cell's source says about its chart. Only the result table it draws is read so far.
struct ChartSpec {
  // The name of the result table the chart draws; empty when none is chosen.
  QString table;

  // A chart cell's settings as read from its source: white space and line breaks trimmed, the rest read as
  // JSON. Blank or unreadable text gives the default spec. Never fails.
  static ChartSpec decode(const QString& source);
};

// The label under which a result table's rows are shown: "Cell N · Query M" for statement M of
// notebook cell N ("cell_N_query_M_results"), "Query M" for a query tab's ("query_M_results"),
// any other name as it is.
QString resultTableLabel(const QString& name);

}  // namespace Wendrift
