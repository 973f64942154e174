#include "documents/ChartSpec.h"

#include <WendriftKit/TextUtilities.h>

#include <QStringList>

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
  ChartSpec spec;
  const QString text = WendriftKit::trimmedWhiteSpaceAndNewlines(source);
  if (text.isEmpty()) return spec;
  const nlohmann::json object = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (!object.is_object()) return spec;
  const auto table = object.find("table");
  if (table != object.end() && table->is_string()) spec.table = QString::fromStdString(table->get<std::string>());
  return spec;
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
  spec.mark = mark;
  spec.x = text_("x");
  spec.y = text_("y");
  spec.color = text_("color");
  spec.title = text_("title");
  if (wrongType) return std::nullopt;
  return spec;
}

QString resultTableLabel(const QString& name) {
  const QStringList pieces = name.split(u'_', Qt::SkipEmptyParts);
  if (pieces.size() > 4 && pieces[0] == u"cell" && pieces[2] == u"query") {
    const auto cell = decimal(pieces[1]);
    const auto query = decimal(pieces[3]);
    if (cell && query) return QStringLiteral("Cell ") + *cell + QStringLiteral(" \u00b7 Query ") + *query;
  }
  if (pieces.size() <= 2) return name;
  if (pieces[0] == u"query") {
    if (const auto query = decimal(pieces[1])) return QStringLiteral("Query ") + *query;
  }
  return name;
}

}  // namespace Wendrift
