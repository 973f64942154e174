#include "parameters/ParameterBindings.h"

#include <WendriftSQL/SQLParameters.h>

namespace Wendrift {

QString sqlStringLiteral(const QString& text) {
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("''"));
  return u'\'' + quoted + u'\'';
}

BoundStatement bindParameterMarkers(const QString& sql, const QList<DocumentParameter>& parameters,
                                    int firstPlaceholder, const QHash<QString, QList<QString>>& values) {
  QHash<QString, const DocumentParameter*> byName;
  for (const DocumentParameter& parameter : parameters) {
    if (!byName.contains(parameter.name)) byName.insert(parameter.name, &parameter);
  }
  const auto markers = WendriftSQL::SQLParameters::markers(
      std::u16string_view(reinterpret_cast<const char16_t*>(sql.utf16()), std::size_t(sql.size())));
  BoundStatement result;
  QString rewritten;
  qsizetype copied = 0;
  int next = firstPlaceholder;
  bool replaced = false;
  for (const auto& marker : markers) {
    const QString name = QString::fromStdU16String(marker.name);
    const auto found = byName.constFind(name);
    if (found == byName.cend()) continue;
    const DocumentParameter& parameter = **found;
    QList<QString> elements = values.value(name);
    if (parameter.type != ParamType::multiSelect && elements.size() > 1) elements.resize(1);
    const bool isDate = parameter.type == ParamType::datetime || parameter.type == ParamType::dateRange;
    const QString zoneCast = isDate && parameter.config.dateBindMode == ParamConfig::DateBindMode::timestamptz
                                 ? QStringLiteral("::timestamp AT TIME ZONE ") +
                                       sqlStringLiteral(parameter.config.sqlTimeZoneIdentifier())
                                 : QString();
    auto placeholder = [&]() {
      const QString number = u'$' + QString::number(next++);
      if (!isDate) return number;
      if (zoneCast.isEmpty()) return number + QStringLiteral("::timestamp");
      return u'(' + number + zoneCast + u')';
    };
    QStringList placeholders;
    if (elements.isEmpty()) {
      placeholders.append(u'$' + QString::number(next++));
      result.values.append(SQLValue::null());
    } else {
      for (const QString& element : std::as_const(elements)) {
        placeholders.append(placeholder());
        result.values.append(SQLValue::fromParameterText(element, parameter.type));
      }
    }
    rewritten += QStringView(sql).mid(copied, marker.range.start - copied);
    rewritten += placeholders.join(QStringLiteral(", "));
    copied = marker.range.end;
    replaced = true;
  }
  if (!replaced) return {sql, {}};
  rewritten += QStringView(sql).mid(copied);
  result.sql = rewritten;
  return result;
}

}  // namespace Wendrift
