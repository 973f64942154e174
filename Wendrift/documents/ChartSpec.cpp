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
