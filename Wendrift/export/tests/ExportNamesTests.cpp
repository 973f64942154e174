#include <gtest/gtest.h>

#include "export/ExportNames.h"

namespace Wendrift {
namespace {

struct NameCase {
  const char* name;
  QString input;
  QString expected;
};

TEST(ExportNames, FileNames) {
  const NameCase cases[] = {
      {"spaces and slash", "  Sales / Q1 ", "Sales_Q1"},
      {"hyphens stay", "--report--", "--report--"},
      {"accented letters", "résumé 2024", "résumé_2024"},
      {"runs of underscores", "a__b", "a_b"},
      {"dots", "file.name.csv", "file_name_csv"},
      {"chosen name", "Q3 report.final", "Q3_report_final"},
      {"only punctuation", "***", ""},
      {"only emoji", "😀👨‍👩‍👧", ""},
      {"other scripts and numerals", "日本 Ⅻ ½", "日本_Ⅻ_½"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeExportName(c.input), c.expected);
  }
  // A 256-character name of three-byte letters keeps whole letters within 200 bytes.
  const QString long3 = sanitizeExportName(QString(256, QChar(0x65E5)));
  EXPECT_EQ(long3.toUtf8().size(), 198);
  EXPECT_EQ(joinExportNameParts("Main", "", "orders by day", ""), "Main_orders_by_day");
  EXPECT_EQ(joinExportNameParts("", "***", "", " "), "results");
  EXPECT_EQ(joinExportNameParts("Sales Team", "Q3 review", "prod-db", "Cell4_Query2"),
            "Sales_Team_Q3_review_prod-db_Cell4_Query2");
}

TEST(ExportNames, SheetNamesAreValidForTheEngine) {
  const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");  // 11 UTF-16 units, one character
  const NameCase cases[] = {
      {"forbidden characters", "Revenue [EUR]: 2024/Q1?", "Revenue _EUR__ 2024_Q1_"},
      {"only spaces", "   ", "Sheet"},
      {"only question marks", "???", "___"},
      {"forty characters", QString(40, 'x'), QString(31, 'x')},
      {"apostrophes at the ends", "'q'", "_q_"},
      {"apostrophe inside", "Bob's", "Bob's"},
      {"a cut that ends on an apostrophe", QString(30, 'a') + "'b", QString(30, 'a') + "_"},
      {"31 emoji keep whole ones within 31 units", QString::fromUtf8("😀").repeated(31), QString::fromUtf8("😀").repeated(15)},
      {"family emoji are never split", family.repeated(3), family.repeated(2)},
      {"label", "a/b: c", "a_b_ c"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = sanitizeSheetName(c.input);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), 31);
  }
}

TEST(ExportNames, SheetNamesAreUniqueOverTheirFoldedForm) {
  struct Case {
    const char* name;
    QStringList typed;
    QStringList expected;
  };
  const QString shared31 = QString(31, 'n');
  const QString emoji = QString::fromUtf8("😀").repeated(14);  // 28 units
  const Case cases[] = {
      {"three alike", {"Sales", "Sales", "Sales"}, {"Sales", "Sales 2", "Sales 2 3"}},
      {"letter case", {"Sales", "sales"}, {"Sales", "sales 2"}},
      {"accented case", {"Émile", "émile"}, {"Émile", "émile 2"}},
      {"blank names", {"  ", "\t"}, {"Sheet", "Sheet 2"}},
      {"shared first 31", {shared31 + "a", shared31 + "b"}, {shared31, QString(27, 'n') + " 2"}},
      {"the 27 keep whole characters", {emoji, emoji}, {emoji, QString::fromUtf8("😀").repeated(13) + " 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uniqueSheetNames(c.typed), c.expected);
  }
}

}  // namespace
}  // namespace Wendrift
