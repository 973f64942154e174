#include "records/DocumentParameter.h"

namespace Wendrift {

namespace {
constexpr qsizetype kParameterNameLimit = 24;
}  // namespace

QList<QString> DocumentParameter::markers() const {
  if (type == ParamType::dateRange) return {name + QStringLiteral("_from"), name + QStringLiteral("_to")};
  return {name};
}

QString dateRangeFromText(const QList<QString>& values) {
  return values.isEmpty() || values[0].isEmpty() ? QStringLiteral("now-6h") : values[0];
}

QString dateRangeToText(const QList<QString>& values) {
  return values.size() < 2 || values[1].isEmpty() ? QStringLiteral("now") : values[1];
}

QString sanitizeParameterName(const QString& text) {
  QString kept;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_') kept.append(c);
  }
  qsizetype digits = 0;
  while (digits < kept.size() && kept[digits].unicode() >= u'0' && kept[digits].unicode() <= u'9') ++digits;
  return kept.mid(digits, kParameterNameLimit);
}

QString sanitizeNumericInput(const QString& text) {
  QString result;
  bool sawPoint = false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
      result.append(c);
    } else if (u == u'-' && result.isEmpty()) {
      result.append(c);
    } else if (u == u'.' && !sawPoint) {
      sawPoint = true;
      result.append(c);
    }
  }
  return result;
}

}  // namespace Wendrift
