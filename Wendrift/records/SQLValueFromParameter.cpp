#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>

#include "records/SQLValue.h"

namespace Wendrift {

namespace {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

SQLValue numberValue(const QString& text) {
  if (text.isEmpty()) return SQLValue::null();
  const QByteArray bytes = text.toUtf8();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  // "+7" and "-0" are integers too; from_chars takes no "+".
  const char* digits = (*begin == '+' || *begin == '-') ? begin + 1 : begin;
  if (digits < end && std::all_of(digits, end, isASCIIDigit)) {
    std::int64_t value = 0;
    const char* from = *begin == '+' ? begin + 1 : begin;
    const auto [ptr, error] = std::from_chars(from, end, value);
    if (error == std::errc() && ptr == end) return SQLValue::integer(value);
  }
  const unsigned char first = static_cast<unsigned char>(*begin);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return SQLValue::text(text);
  // strtod in the C locale, whatever locale the process runs in.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  char* parsedEnd = nullptr;
  const double value = strtod_l(begin, &parsedEnd, cLocale);
  if (parsedEnd == end && parsedEnd != begin) return SQLValue::real(value);
  return SQLValue::text(text);
}

}  // namespace

SQLValue SQLValue::fromParameterText(const QString& text, ParamType type) {
  switch (type) {
    case ParamType::number:
      return numberValue(text);
    case ParamType::boolean:
      return SQLValue::boolean(text == u"true" || text == u"1");
    default:
      return SQLValue::text(text);
  }
}

}  // namespace Wendrift
