#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <tuple>

namespace Wendrift {

// What a chart cell's source says about its chart.
struct ChartSpec {
  // The mark the chart draws; `arc` is a pie.
  enum class Mark { bar, line, area, point, arc, tick };

  // The name of the result table the chart draws; empty when none is chosen.
  QString table;
  Mark mark = Mark::bar;
  // The encodings; present (even as an empty text) when the source names them.
  std::optional<QString> x;
  std::optional<QString> y;
  std::optional<QString> color;
  std::optional<QString> title;

  // The full reading of a JSON object text: "table" (a string) and "mark" (one of the mark
  // words) are required, "x", "y", "color" and "title" taken when they are strings. None when
  // the text is not such an object.
  static std::optional<ChartSpec> fromJSON(const QString& text);

  // A chart cell's settings as read from its source: white space and line breaks trimmed, the rest read as
  // JSON. Blank or unreadable text gives the default settings. Never fails.
  static ChartSpec decode(const QString& source);

  // The text form every reader of a chart cell's source shares: one member per line in name
  // order, `"name" : value`, two-space indent, "/" written "\/", other characters beyond ASCII
  // as they are; absent fields left out. Never fails.
  QString encodedJSON() const;
  // A table, and the columns the mark needs (y and color for a pie, x and y otherwise); a
  // present empty name counts.
  bool isComplete() const;
  bool isScatter() const { return mark == Mark::point || mark == Mark::tick; }

  bool operator==(const ChartSpec&) const = default;
};

// "Bar", "Line", "Area", "Scatter", "Pie", "Tick".
QString markLabel(ChartSpec::Mark mark);

// The label under which a result table's rows are shown: "Cell N · Query M" for statement M of
// notebook cell N ("cell_N_query_M_results"), "Query M" for a query tab's ("query_M_results"),
// any other name as it is.
// "bar", "line", "area", "point", "arc", "tick"; and back (none for any other word).
QString rawValue(ChartSpec::Mark mark);
std::optional<ChartSpec::Mark> chartMarkFromRawValue(const QString& text);

QString resultTableLabel(const QString& name);
// Query tables by statement first, then cell tables by cell and statement, then every other
// name by text.
std::tuple<std::int64_t, std::int64_t, QString> resultTableSortKey(const QString& name);

}  // namespace Wendrift
