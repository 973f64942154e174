#include "records/ChartSpec.h"

#include <WendriftKit/TextUtilities.h>

#include <QStringList>

#include <limits>

#include <nlohmann/json.hpp>

namespace Wendrift {

namespace {

// A decimal integer with an optional sign, within 64 bits; printed back in plain decimal.
std::optional<QString> decimal(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (!ok || text.contains(u' ')) return std::nullopt;
  return QString::number(value);
}

}  // namespace

ChartSpec ChartSpec::decode(const QString& source) {
  const QString text = WendriftKit::trimmedWhiteSpaceAndNewlines(source);
  if (text.isEmpty()) return {};
  return fromJSON(text).value_or(ChartSpec{});
}

namespace {

// A JSON string as the platform encoder writes it: the solidus escaped, non-ASCII raw.
void appendJSONString(QString& out, const QString& text) {
  out += u'"';
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'"': out += QStringLiteral("\\\""); break;
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'/': out += QStringLiteral("\\/"); break;
      case u'\b': out += QStringLiteral("\\b"); break;
      case u'\f': out += QStringLiteral("\\f"); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case u'\t': out += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += u'"';
}

}  // namespace

QString ChartSpec::encodedJSON() const {
  // Names in ascending order: color, mark, table, title, x, y.
  const std::pair<const char*, std::optional<QString>> members[] = {
      {"color", color}, {"mark", rawValue(mark)}, {"table", table}, {"title", title}, {"x", x}, {"y", y}};
  QStringList lines;
  for (const auto& [name, value] : members) {
    if (!value) continue;
    QString line = QStringLiteral("  \"") + QLatin1String(name) + QStringLiteral("\" : ");
    appendJSONString(line, *value);
    lines.append(line);
  }
  return QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}");
}

bool ChartSpec::isComplete() const {
  if (table.isEmpty()) return false;
  if (mark == Mark::arc) return y.has_value() && color.has_value();
  return x.has_value() && y.has_value();
}

QString markLabel(ChartSpec::Mark mark) {
  switch (mark) {
    case ChartSpec::Mark::bar: return QStringLiteral("Bar");
    case ChartSpec::Mark::line: return QStringLiteral("Line");
    case ChartSpec::Mark::area: return QStringLiteral("Area");
    case ChartSpec::Mark::point: return QStringLiteral("Scatter");
    case ChartSpec::Mark::arc: return QStringLiteral("Pie");
    case ChartSpec::Mark::tick: return QStringLiteral("Tick");
  }
  return {};
}

QString rawValue(ChartSpec::Mark mark) {
  switch (mark) {
    case ChartSpec::Mark::bar: return QStringLiteral("bar");
    case ChartSpec::Mark::line: return QStringLiteral("line");
    case ChartSpec::Mark::area: return QStringLiteral("area");
    case ChartSpec::Mark::point: return QStringLiteral("point");
    case ChartSpec::Mark::arc: return QStringLiteral("arc");
    case ChartSpec::Mark::tick: return QStringLiteral("tick");
  }
  return {};
}

std::optional<ChartSpec::Mark> chartMarkFromRawValue(const QString& text) {
  for (const auto mark : {ChartSpec::Mark::bar, ChartSpec::Mark::line, ChartSpec::Mark::area, ChartSpec::Mark::point,
                          ChartSpec::Mark::arc, ChartSpec::Mark::tick}) {
    if (rawValue(mark) == text) return mark;
  }
  return std::nullopt;
}

std::optional<ChartSpec> ChartSpec::fromJSON(const QString& text) {
  const nlohmann::json object = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  // A key of another type than a string (null aside) fails the whole reading.
  bool wrongType = false;
  const auto text_ = [&](const char* key) -> std::optional<QString> {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
      wrongType = true;
      return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
  };
  const auto table = text_("table");
  const auto markWord = text_("mark");
  if (!table || !markWord) return std::nullopt;
  const auto mark = chartMarkFromRawValue(*markWord);
  if (!mark) return std::nullopt;
  ChartSpec spec;
  spec.table = *table;
  spec.mark = *mark;
  spec.x = text_("x");
  spec.y = text_("y");
  spec.color = text_("color");
  spec.title = text_("title");
  if (wrongType) return std::nullopt;
  return spec;
}

namespace {

// What a result table's name says: (cell, statement) of a notebook cell's table, (none,
// statement) of a query tab's, none for any other name.
std::optional<std::pair<std::optional<std::int64_t>, std::int64_t>> resultTableNumbers(const QString& name) {
  const QStringList pieces = name.split(u'_', Qt::SkipEmptyParts);
  if (pieces.size() > 4 && pieces[0] == u"cell" && pieces[2] == u"query") {
    const auto cell = decimal(pieces[1]);
    const auto query = decimal(pieces[3]);
    if (cell && query) return std::pair(std::optional(cell->toLongLong()), query->toLongLong());
  }
  if (pieces.size() <= 2) return std::nullopt;
  if (pieces[0] == u"query") {
    if (const auto query = decimal(pieces[1])) return std::pair(std::optional<std::int64_t>(), query->toLongLong());
  }
  return std::nullopt;
}

}  // namespace

QString resultTableLabel(const QString& name) {
  const auto numbers = resultTableNumbers(name);
  if (!numbers) return name;
  if (numbers->first) {
    return QStringLiteral("Cell ") + QString::number(*numbers->first) + QStringLiteral(" \u00b7 Query ") +
           QString::number(numbers->second);
  }
  return QStringLiteral("Query ") + QString::number(numbers->second);
}

std::tuple<std::int64_t, std::int64_t, QString> resultTableSortKey(const QString& name) {
  const auto numbers = resultTableNumbers(name);
  constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
  if (!numbers) return {kLast, kLast, name};
  return {numbers->first.value_or(-1), numbers->second, QString()};
}

}  // namespace Wendrift
