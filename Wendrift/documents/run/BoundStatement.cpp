#include "documents/run/BoundStatement.h"

#include <WendriftSQL/SQLParameters.h>

#include <algorithm>
#include <charconv>

namespace Wendrift {

QString sqlStringLiteral(const QString& text) {
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("''"));
  return u'\'' + quoted + u'\'';
}

BoundStatement bindParameterMarkers(const QString& sql, const QList<DocumentParameter>& parameters,
                                    int firstPlaceholder, const QHash<QString, QList<QString>>& values) {
  // Keyed by views of the parameters' own names, each with its elements: a marker is then looked
  // up without a string of its own.
  struct Bound {
    const DocumentParameter* parameter;
    QList<QString> elements;
  };
  QHash<QStringView, Bound> byName;
  for (const DocumentParameter& parameter : parameters) {
    if (!byName.contains(parameter.name)) byName.insert(parameter.name, {&parameter, values.value(parameter.name)});
  }
  const auto markers = WendriftSQL::SQLParameters::markers(
      std::u16string_view(reinterpret_cast<const char16_t*>(sql.utf16()), std::size_t(sql.size())));
  BoundStatement result;
  QString rewritten;
  qsizetype copied = 0;
  int next = firstPlaceholder;
  bool replaced = false;
  // "$n" without a QString per number: a statement can hold a hundred thousand of them.
  auto appendPlaceholder = [&rewritten, &next] {
    char digits[16];
    const auto written = std::to_chars(digits, digits + sizeof digits, next++);
    char16_t wide[17] = {u'$'};
    const qsizetype length = written.ptr - digits;
    for (qsizetype i = 0; i < length; ++i) wide[i + 1] = char16_t(digits[i]);
    rewritten += QStringView(wide, length + 1);
  };
  auto viewOf = [](const std::u16string& name) {
    return QStringView(reinterpret_cast<const QChar*>(name.data()), qsizetype(name.size()));
  };
  // Sized once for what the markers become (a placeholder is at most "($n" and a cast).
  auto reserve = [&] {
    qsizetype placeholders = 0;
    for (const auto& marker : markers) {
      const auto found = byName.constFind(viewOf(marker.name));
      if (found == byName.cend()) continue;
      const qsizetype n = found->elements.size();
      placeholders += found->parameter->type == ParamType::multiSelect ? std::max<qsizetype>(n, 1) : 1;
    }
    result.values.reserve(placeholders);
    rewritten.reserve(sql.size() + placeholders * 12);
  };
  for (const auto& marker : markers) {
    const auto found = byName.constFind(viewOf(marker.name));
    if (found == byName.cend()) continue;
    const DocumentParameter& parameter = *found->parameter;
    const QList<QString>& elements = found->elements;
    if (!replaced) {
      reserve();
      replaced = true;
    }
    const qsizetype count = parameter.type == ParamType::multiSelect ? elements.size() : std::min<qsizetype>(elements.size(), 1);
    const bool isDate = parameter.type == ParamType::datetime || parameter.type == ParamType::dateRange;
    const QString zoneCast = isDate && parameter.config.dateBindMode == ParamConfig::DateBindMode::timestamptz
                                 ? QStringLiteral("::timestamp AT TIME ZONE ") +
                                       sqlStringLiteral(parameter.config.sqlTimeZoneIdentifier())
                                 : QString();
    rewritten += QStringView(sql).mid(copied, marker.range.start - copied);
    if (count == 0) {
      appendPlaceholder();
      result.values.append(SQLValue::null());
    }
    for (qsizetype i = 0; i < count; ++i) {
      if (i > 0) rewritten += QStringView(u", ");
      if (!isDate) {
        appendPlaceholder();
      } else if (zoneCast.isEmpty()) {
        appendPlaceholder();
        rewritten += QStringView(u"::timestamp");
      } else {
        rewritten += u'(';
        appendPlaceholder();
        rewritten += zoneCast;
        rewritten += u')';
      }
      result.values.append(SQLValue::fromParameterText(elements[i], parameter.type));
    }
    copied = marker.range.end;
  }
  if (!replaced) return {sql, {}};
  rewritten += QStringView(sql).mid(copied);
  result.sql = rewritten;
  return result;
}

}  // namespace Wendrift
