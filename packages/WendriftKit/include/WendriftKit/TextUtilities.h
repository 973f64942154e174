#pragma once
#include <QString>
#include <QStringView>
#include <vector>

// Unicode text helpers over UTF-16 (QString), backed by ICU. A "character" here is an extended
// grapheme cluster (a user-perceived character), as ICU's character break rules define it.
// Every function is pure and thread-safe.

namespace WendriftKit {

// The length in UTF-16 code units (the unit every stored limit and text offset counts in).
inline qsizetype utf16Length(QStringView text) noexcept { return text.size(); }

// The number of characters (grapheme clusters).
qsizetype graphemeCount(QStringView text);

// The characters of the text, in order, as views into it (valid while the text is).
std::vector<QStringView> graphemeClusters(QStringView text);

// The first `count` characters (all of the text when it has fewer; empty for count <= 0).
QString graphemePrefix(const QString& text, qsizetype count);

// The longest prefix of whole characters whose UTF-16 length does not exceed `limit`. A character
// is never split. A text within the limit is returned as it is, without copying; a limit of 0 or
// less gives the empty text.
QString clippedToUTF16Count(qsizetype limit, const QString& text);

// The text in Unicode Normalization Form C. A QString that is already in it comes back shared.
QString normalizedNFC(QStringView text);
QString normalizedNFC(QString text);
// Whether two texts are canonically equivalent (equal after NFC normalisation).
bool equalNFC(QStringView a, QStringView b);

// Unicode properties of one code point.
bool isAlphabetic(char32_t codePoint);   // Alphabetic
bool isNumeric(char32_t codePoint);      // Numeric_Type other than None
bool isWhiteSpace(char32_t codePoint);   // White_Space
// White space within a line: the space separators (general category Zs) and the tab.
bool isHorizontalWhiteSpace(char32_t codePoint);
// The horizontal white space above plus the line breaks U+000A to U+000D, U+0085, U+2028, U+2029.
bool isWhiteSpaceOrNewline(char32_t codePoint);

// Full Unicode case mapping, locale-independent (one character may become several: "ß" becomes
// "SS").
QString lowercased(QStringView text);
// The same; a text that is its own lower case comes back shared, one only ASCII is mapped in place.
QString lowercased(QString text);
QString uppercased(QStringView text);

// The text without leading and trailing code points for which the test holds.
QString trimmedWhiteSpaceAndNewlines(QStringView text);
// Whether trimmedWhiteSpaceAndNewlines would leave nothing; reads only up to the first other
// code point, so a long text costs nothing.
bool isWhiteSpaceAndNewlinesOnly(QStringView text);
QString trimmedHorizontalWhiteSpace(QStringView text);
// The text without its NUL characters. No view shows one and C strings end at it, so the
// library's prose (names, titles, messages) keeps none, however it arrives; SQL holding one is
// refused where it arrives (the restore), as the server would refuse it.
QString withoutNul(QString text);
// Only the space U+0020 and the tab.
QString trimmedSpacesAndTabs(QStringView text);

// A short relative phrase in the current locale for a moment `secondsAgo` seconds in the past
// (negative: in the future), in seconds, minutes or hours, such as "5 min. ago" (ICU's relative
// date-time formatter, short style).
QString relativeTimePhrase(double secondsAgo);
// The same in the long style with named presentation, up to days ("now", "3 minutes ago",
// "yesterday", "12 days ago"); at 30 days and more in months.
QString relativeNamedPhrase(double secondsAgo);

}  // namespace WendriftKit
