#include <gtest/gtest.h>

#include <algorithm>

#include "WendriftKit/TextUtilities.h"

using namespace WendriftKit;

namespace {
const QString kGrin = QStringLiteral("\U0001F600");                                // two UTF-16 units
const QString kFlag = QStringLiteral("\U0001F1E9\U0001F1EA");                      // one character, four units
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // ZWJ sequence
const QString kEAcute = QStringLiteral("e\u0301");                                 // letter + combining mark
}  // namespace

TEST(TextUtilities, ClipsToWholeCharactersWithinTheUTF16Limit) {
  struct Case {
    const char* name;
    qsizetype limit;
    QString text;
    QString expected;
  };
  const Case cases[] = {
      {"within the limit", 3, QStringLiteral("abc"), QStringLiteral("abc")},
      {"one over", 2, QStringLiteral("abc"), QStringLiteral("ab")},
      {"surrogate pair at the cut", 3, QStringLiteral("ab") + kGrin + QStringLiteral("c"), QStringLiteral("ab")},
      {"surrogate pair fits", 4, QStringLiteral("ab") + kGrin + QStringLiteral("c"), QStringLiteral("ab") + kGrin},
      {"combining mark at the cut", 2, QStringLiteral("a") + kEAcute, QStringLiteral("a")},
      {"flag at the cut", 4, QStringLiteral("x") + kFlag, QStringLiteral("x")},
      {"flag fits", 5, QStringLiteral("x") + kFlag, QStringLiteral("x") + kFlag},
      {"ZWJ sequence kept whole", 8, kFamily + QStringLiteral("z"), kFamily},
      {"CR LF is one character", 1, QStringLiteral("\r\nx"), QString()},
      {"limit zero", 0, QStringLiteral("abc"), QString()},
      {"negative limit", -5, QStringLiteral("abc"), QString()},
      {"empty text, limit zero", 0, QString(), QString()},
      {"empty text, negative limit", -1, QString(), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clippedToUTF16Count(c.limit, c.text), c.expected);
  }
}

TEST(TextUtilities, ClippingWithinTheLimitSharesTheText) {
  const QString text = QStringLiteral("shared text");
  const QString clipped = clippedToUTF16Count(100, text);
  EXPECT_EQ(clipped.constData(), text.constData());
}

TEST(TextUtilities, CountsAndCutsGraphemeClusters) {
  const QString text = QStringLiteral("a") + kEAcute + kFlag + kFamily + QStringLiteral("\r\n") + kGrin;
  EXPECT_EQ(utf16Length(text), 1 + 2 + 4 + 8 + 2 + 2);
  EXPECT_EQ(graphemeCount(text), 6);
  EXPECT_EQ(graphemeCount(QString()), 0);
  EXPECT_EQ(graphemePrefix(text, 3), QStringLiteral("a") + kEAcute + kFlag);
  EXPECT_EQ(graphemePrefix(text, 0), QString());
  EXPECT_EQ(graphemePrefix(text, 99), text);
  const auto clusters = graphemeClusters(text);
  ASSERT_EQ(clusters.size(), 6u);
  EXPECT_EQ(clusters[3], kFamily);
  EXPECT_EQ(clusters[4], QStringLiteral("\r\n"));
}

TEST(TextUtilities, ComparesCanonicallyEquivalentTexts) {
  const QString composed = QStringLiteral("\u00E9cole");
  const QString decomposed = QStringLiteral("e\u0301cole");
  EXPECT_NE(composed, decomposed);
  EXPECT_TRUE(equalNFC(composed, decomposed));
  EXPECT_EQ(normalizedNFC(decomposed), composed);
  EXPECT_FALSE(equalNFC(composed, QStringLiteral("ecole")));
  // Ordering of combining marks is canonical too.
  EXPECT_TRUE(equalNFC(QStringLiteral("a\u0323\u0302"), QStringLiteral("a\u0302\u0323")));
}

// ASCII and the code points below the combining marks skip ICU; they must read as its passes do,
// and a text that is already its own result comes back shared.
TEST(TextUtilities, ShortWaysReadAsTheFullPasses) {
  QString everyAscii;
  for (char16_t u = 0; u < 0x80; ++u) everyAscii.append(QChar(u));
  EXPECT_EQ(lowercased(everyAscii), everyAscii.toLower());
  EXPECT_EQ(lowercased(QStringView(everyAscii)), everyAscii.toLower());
  EXPECT_EQ(lowercased(everyAscii + QStringLiteral("\u00C9")), everyAscii.toLower() + QStringLiteral("\u00E9"));
  QString belowMarks;
  for (char16_t u = 1; u < 0x300; ++u) belowMarks.append(QChar(u));
  QString reversed = belowMarks;
  std::reverse(reversed.begin(), reversed.end());
  for (const QString& text : {belowMarks, reversed}) {
    EXPECT_EQ(normalizedNFC(text), text.normalized(QString::NormalizationForm_C));
    EXPECT_EQ(normalizedNFC(QStringView(text)), text.normalized(QString::NormalizationForm_C));
  }
  EXPECT_EQ(normalizedNFC(QStringLiteral("e\u0301")), QStringLiteral("\u00E9"));
  const QString folded = QStringLiteral("order_") + QString::number(7);
  EXPECT_EQ(lowercased(folded).constData(), folded.constData());
  EXPECT_EQ(normalizedNFC(folded).constData(), folded.constData());
}

TEST(TextUtilities, ClassifiesCodePointsByUnicodeProperty) {
  struct Case {
    char32_t codePoint;
    bool alphabetic, numeric, whiteSpace, horizontal, spaceOrNewline;
  };
  const Case cases[] = {
      {U'a', true, false, false, false, false},
      {U'\u00E9', true, false, false, false, false},
      {U'\u4E09', true, true, false, false, false},   // the CJK ideograph for three
      {U'7', false, true, false, false, false},
      {U'\u00BD', false, true, false, false, false},  // vulgar fraction one half
      {U'\u2167', true, true, false, false, false},   // Roman numeral eight
      {U' ', false, false, true, true, true},
      {U'\t', false, false, true, true, true},
      {U'\u00A0', false, false, true, true, true},
      {U'\u3000', false, false, true, true, true},
      {U'\n', false, false, true, false, true},
      {U'\u2028', false, false, true, false, true},
      {U'_', false, false, false, false, false},
      {U'\U0001F600', false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
    EXPECT_EQ(isAlphabetic(c.codePoint), c.alphabetic);
    EXPECT_EQ(isNumeric(c.codePoint), c.numeric);
    EXPECT_EQ(isWhiteSpace(c.codePoint), c.whiteSpace);
    EXPECT_EQ(isHorizontalWhiteSpace(c.codePoint), c.horizontal);
    EXPECT_EQ(isWhiteSpaceOrNewline(c.codePoint), c.spaceOrNewline);
  }
}

TEST(TextUtilities, MapsCaseFullyAndTrimsByClass) {
  EXPECT_EQ(uppercased(QStringLiteral("straße")), QStringLiteral("STRASSE"));
  EXPECT_EQ(lowercased(QStringLiteral("\u0130stanbul")), QStringLiteral("i\u0307stanbul"));
  EXPECT_EQ(lowercased(QStringLiteral("ΣΟΦΟΣ")), QStringLiteral("σοφος"));
  EXPECT_EQ(uppercased(QString()), QString());
  EXPECT_EQ(trimmedWhiteSpaceAndNewlines(QStringLiteral("\u3000\t a b\r\n\u2029")), QStringLiteral("a b"));
  EXPECT_EQ(trimmedHorizontalWhiteSpace(QStringLiteral(" \t a b\n ")), QStringLiteral("a b\n"));
  EXPECT_EQ(trimmedWhiteSpaceAndNewlines(QStringLiteral(" \n ")), QString());
  // Blank exactly when trimming leaves nothing.
  for (const QString& text : {QString(), QStringLiteral(" \n "), QStringLiteral("\u3000\t\u2029"), QStringLiteral(" a "),
                              QStringLiteral("\n\U0001F600"), QStringLiteral("\t\r\nx")}) {
    EXPECT_EQ(isWhiteSpaceAndNewlinesOnly(text), trimmedWhiteSpaceAndNewlines(text).isEmpty()) << text.toStdString();
  }
}
