#include "WendriftKit/ParseTrimmedInt.h"

namespace WendriftKit {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

std::optional<int> parsePortNumber(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  qsizetype i = begin;
  bool negative = false;
  if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  if (i == end) return std::nullopt;
  long long value = 0;
  for (; i < end; ++i) {
    const QChar c = text[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
    if (value > 65535) return std::nullopt;  // also stops any overflow
  }
  if (negative) value = -value;
  if (value < 1 || value > 65535) return std::nullopt;
  return int(value);
}

std::optional<QString> parseTrimmedInt(const QString& text) {
  const std::optional<int> port = parsePortNumber(text);
  if (!port) return std::nullopt;
  return QString::number(*port);
}

}  // namespace WendriftKit
