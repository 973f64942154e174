#include "WendriftKit/TextUtilities.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uloc.h>
#include <unicode/ureldatefmt.h>
#include <unicode/ustring.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace WendriftKit {

namespace {

const UChar* uchars(QStringView text) { return reinterpret_cast<const UChar*>(text.utf16()); }

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// A character break iterator per thread: opening one loads rules, which costs far more than a
// typical walk.
UBreakIterator* characterBreaks(QStringView text) {
  thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> made(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  if (!iterator) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  ubrk_setText(iterator.get(), uchars(text), static_cast<int32_t>(text.size()), &status);
  return U_SUCCESS(status) ? iterator.get() : nullptr;
}

// The UTF-16 offset after the first `count` characters, or -1 when the text has fewer.
qsizetype offsetAfterCharacters(QStringView text, qsizetype count) {
  if (count <= 0) return 0;
  UBreakIterator* breaks = characterBreaks(text);
  if (!breaks) return -1;
  int32_t boundary = ubrk_first(breaks);
  for (qsizetype i = 0; i < count; ++i) {
    boundary = ubrk_next(breaks);
    if (boundary == UBRK_DONE) return -1;
  }
  return boundary;
}

template <class Convert>
QString mapCase(QStringView text, Convert convert) {
  if (text.isEmpty()) return QString();
  QString result;
  result.resize(text.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                           uchars(text), static_cast<int32_t>(text.size()), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    result.resize(length);
    length = convert(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                     uchars(text), static_cast<int32_t>(text.size()), "", &status);
  }
  if (U_FAILURE(status)) return text.toString();
  result.resize(length);
  return result;
}

// The length of the leading run of code points for which the test holds.
template <class Predicate>
qsizetype leadingRunWhere(QStringView text, Predicate test) {
  qsizetype begin = 0;
  const qsizetype end = text.size();
  while (begin < end) {
    char32_t c = text[begin].unicode();
    qsizetype width = 1;
    if (QChar::isHighSurrogate(c) && begin + 1 < end && text[begin + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[begin], text[begin + 1]);
      width = 2;
    }
    if (!test(c)) break;
    begin += width;
  }
  return begin;
}

template <class Predicate>
QString trimmed(QStringView text, Predicate test) {
  const qsizetype begin = leadingRunWhere(text, test);
  qsizetype end = text.size();
  while (end > begin) {
    char32_t c = text[end - 1].unicode();
    qsizetype width = 1;
    if (QChar::isLowSurrogate(c) && end - 2 >= begin && text[end - 2].isHighSurrogate()) {
      c = QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
      width = 2;
    }
    if (!test(c)) break;
    end -= width;
  }
  return text.sliced(begin, end - begin).toString();
}

const UNormalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFCInstance(&status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

}  // namespace

qsizetype graphemeCount(QStringView text) {
  if (text.isEmpty()) return 0;
  UBreakIterator* breaks = characterBreaks(text);
  if (!breaks) return text.size();
  qsizetype count = 0;
  ubrk_first(breaks);
  while (ubrk_next(breaks) != UBRK_DONE) ++count;
  return count;
}

std::vector<QStringView> graphemeClusters(QStringView text) {
  std::vector<QStringView> clusters;
  if (text.isEmpty()) return clusters;
  UBreakIterator* breaks = characterBreaks(text);
  if (!breaks) {
    clusters.push_back(text);
    return clusters;
  }
  int32_t start = ubrk_first(breaks);
  for (int32_t end = ubrk_next(breaks); end != UBRK_DONE; start = end, end = ubrk_next(breaks)) {
    clusters.push_back(text.sliced(start, end - start));
  }
  return clusters;
}

QString graphemePrefix(const QString& text, qsizetype count) {
  if (count <= 0) return QString();
  if (count >= text.size()) return text;
  const qsizetype end = offsetAfterCharacters(text, count);
  return end < 0 ? text : text.left(end);
}

QString clippedToUTF16Count(qsizetype limit, const QString& text) {
  if (limit >= text.size()) return text;
  if (limit <= 0) return QString();
  UBreakIterator* breaks = characterBreaks(text);
  if (!breaks) return QString();
  // The last character boundary at or before the limit.
  ubrk_first(breaks);
  int32_t kept = 0;
  for (int32_t boundary = ubrk_next(breaks); boundary != UBRK_DONE && boundary <= limit;
       boundary = ubrk_next(breaks)) {
    kept = boundary;
  }
  return text.left(kept);
}

namespace {

// Below U+0300 every code point is its own NFC and composes with nothing before it.
bool isBelowCombiningMarks(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; });
}

}  // namespace

QString normalizedNFC(QString text) {
  if (isBelowCombiningMarks(text)) return text;
  return normalizedNFC(QStringView(text));
}

QString normalizedNFC(QStringView text) {
  if (isBelowCombiningMarks(text)) return text.toString();
  const UNormalizer2* normalizer = nfc();
  if (!normalizer || text.isEmpty()) return text.toString();
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = static_cast<int32_t>(text.size());
  const int32_t normalPrefix = unorm2_spanQuickCheckYes(normalizer, uchars(text), length, &status);
  if (U_SUCCESS(status) && normalPrefix == length) return text.toString();
  status = U_ZERO_ERROR;
  QString result;
  result.resize(text.size() + 16);
  int32_t written = unorm2_normalize(normalizer, uchars(text), length, reinterpret_cast<UChar*>(result.data()),
                                     static_cast<int32_t>(result.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    result.resize(written);
    written = unorm2_normalize(normalizer, uchars(text), length, reinterpret_cast<UChar*>(result.data()),
                               static_cast<int32_t>(result.size()), &status);
  }
  if (U_FAILURE(status)) return text.toString();
  result.resize(written);
  return result;
}

bool equalNFC(QStringView a, QStringView b) {
  if (a == b) return true;
  return normalizedNFC(a) == normalizedNFC(b);
}

bool isAlphabetic(char32_t codePoint) { return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_ALPHABETIC); }

bool isNumeric(char32_t codePoint) {
  return u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(char32_t codePoint) { return u_hasBinaryProperty(static_cast<UChar32>(codePoint), UCHAR_WHITE_SPACE); }

bool isHorizontalWhiteSpace(char32_t codePoint) {
  return codePoint == U'\t' || u_charType(static_cast<UChar32>(codePoint)) == U_SPACE_SEPARATOR;
}

bool isWhiteSpaceOrNewline(char32_t codePoint) {
  return isHorizontalWhiteSpace(codePoint) || (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 ||
         codePoint == 0x2028 || codePoint == 0x2029;
}

namespace {

// 0: `text` is ASCII without capitals; 1: ASCII with some; 2: not ASCII. ASCII's full lower-casing
// is A-Z to a-z and its NFC is itself: names and keys are nearly all ASCII, and ICU's passes cost
// a copy each.
int asciiCaseKind(QStringView text) {
  int kind = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x80) return 2;
    if (u >= u'A' && u <= u'Z') kind = 1;
  }
  return kind;
}

void lowerAsciiInPlace(QString& text) {
  for (QChar& c : text)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
}

}  // namespace

QString lowercased(QStringView text) {
  switch (asciiCaseKind(text)) {
    case 0:
      return text.toString();
    case 1: {
      QString out = text.toString();
      lowerAsciiInPlace(out);
      return out;
    }
    default:
      return mapCase(text, u_strToLower);
  }
}

QString lowercased(QString text) {
  switch (asciiCaseKind(text)) {
    case 0:
      return text;
    case 1:
      lowerAsciiInPlace(text);
      return text;
    default:
      return mapCase(text, u_strToLower);
  }
}

QString uppercased(QStringView text) { return mapCase(text, u_strToUpper); }

QString trimmedWhiteSpaceAndNewlines(QStringView text) { return trimmed(text, isWhiteSpaceOrNewline); }

bool isWhiteSpaceAndNewlinesOnly(QStringView text) { return leadingRunWhere(text, isWhiteSpaceOrNewline) == text.size(); }

QString trimmedHorizontalWhiteSpace(QStringView text) { return trimmed(text, isHorizontalWhiteSpace); }
QString withoutNul(QString text) { return text.remove(QChar(0)); }
QString trimmedSpacesAndTabs(QStringView text) {
  return trimmed(text, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

namespace {

// `secondsAgo` as a whole number of the largest unit it reaches in `steps` (the last one for all
// beyond), formatted by ICU's relative formatter in `style`; numeric or with named forms.
struct RelativeStep {
  double below;
  double unitSeconds;
  URelativeDateTimeUnit unit;
};

QString relativePhrase(double secondsAgo, UDateRelativeDateTimeFormatterStyle style, bool named,
                       std::initializer_list<RelativeStep> steps) {
  // Opening a formatter costs far more than formatting: one per thread, style and locale.
  struct Formatter {
    std::string locale;
    URelativeDateTimeFormatter* formatter = nullptr;
    ~Formatter() {
      if (formatter) ureldatefmt_close(formatter);
    }
  };
  thread_local Formatter formatters[2];
  Formatter& cached = formatters[style == UDAT_STYLE_LONG ? 0 : 1];
  UErrorCode status = U_ZERO_ERROR;
  if (!cached.formatter || cached.locale != uloc_getDefault()) {
    if (cached.formatter) ureldatefmt_close(cached.formatter);
    cached.formatter = ureldatefmt_open(uloc_getDefault(), nullptr, style, UDISPCTX_CAPITALIZATION_NONE, &status);
    cached.locale = uloc_getDefault();
    if (U_FAILURE(status)) {
      cached.formatter = nullptr;
      return {};
    }
  }
  URelativeDateTimeFormatter* formatter = cached.formatter;
  const double magnitude = secondsAgo < 0 ? -secondsAgo : secondsAgo;
  const RelativeStep* step = steps.begin();
  while (step + 1 != steps.end() && magnitude >= step->below) ++step;
  // Named seconds read as "now": the named form of 0 s, not "in 0 seconds".
  const double amount = named && step->unit == UDAT_REL_UNIT_SECOND ? 0 : double(qint64(magnitude / step->unitSeconds));
  const double signedAmount = secondsAgo < 0 ? amount : -amount;
  UChar buffer[128];
  const int32_t length = named ? ureldatefmt_format(formatter, signedAmount, step->unit, buffer, 128, &status)
                               : ureldatefmt_formatNumeric(formatter, signedAmount, step->unit, buffer, 128, &status);
  if (U_FAILURE(status)) return {};
  return QString(reinterpret_cast<const QChar*>(buffer), length);
}

}  // namespace

QString relativeTimePhrase(double secondsAgo) {
  return relativePhrase(secondsAgo, UDAT_STYLE_SHORT, false,
                        {{60, 1, UDAT_REL_UNIT_SECOND}, {3600, 60, UDAT_REL_UNIT_MINUTE}, {0, 3600, UDAT_REL_UNIT_HOUR}});
}

QString relativeNamedPhrase(double secondsAgo) {
  return relativePhrase(secondsAgo, UDAT_STYLE_LONG, true,
                        {{60, 1, UDAT_REL_UNIT_SECOND},
                         {3600, 60, UDAT_REL_UNIT_MINUTE},
                         {86400, 3600, UDAT_REL_UNIT_HOUR},
                         {30 * 86400.0, 86400, UDAT_REL_UNIT_DAY},
                         {0, 30 * 86400.0, UDAT_REL_UNIT_MONTH}});
}

}  // namespace WendriftKit
