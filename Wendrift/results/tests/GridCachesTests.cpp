#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <random>

#include "results/GridCaches.h"

namespace Wendrift {
namespace {

class CellOrder : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(CellOrder, NumbersThenTextsThenNull) {
  struct Case {
    const char* x;
    const char* y;
    int expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"NULL", "NULL", 0}, {"NULL", "zzz", 1}, {"", "NULL", -1},
           {"9", "10", -1}, {"10", "9", 1}, {"1e1", "10", 0}, {"-0", "0", 0}, {"0x1p3", "8", 0},
           {"inf", "1e308", 1}, {"-inf", "-1e308", -1},
           // Text that is not wholly a number comes after every number, so the order stays a
           // strict weak ordering: "5" < "1e1" < "3x" and "5" < "3x".
           {"3x", "5", 1}, {"5", "3x", -1}, {"1e1", "3x", -1},
           {" 5", "4", 1}, {"nan", "1", 1}, {"nan", "nan", 0},
           {"10a", "9a", 1}, {"9a", "10a", -1},
           {"école", "ÉCOLE", 0}, {"apple", "Banana", -1}, {"b", "A", 1},
       }) {
    EXPECT_EQ(compareCellText(QString::fromUtf8(c.x), QString::fromUtf8(c.y)), c.expected) << c.x << " vs " << c.y;
  }
}

TEST_F(CellOrder, IsAStrictWeakOrderingOverMixedTexts) {
  const QStringList pool{"1", "1.0", "1e1", "-0", "inf", "nan", "0x1p3", " 5", "3x", "NULL", "", "école", "ÉCOLE",
                         "5", "10a", "9"};
  auto less = [](const QString& a, const QString& b) { return compareCellText(a, b) < 0; };
  for (const QString& a : pool) {
    EXPECT_FALSE(less(a, a)) << a.toStdString();
    for (const QString& b : pool) {
      EXPECT_EQ(compareCellText(a, b), -compareCellText(b, a)) << a.toStdString() << " / " << b.toStdString();
      for (const QString& c : pool) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c));
        }
        const bool ab = !less(a, b) && !less(b, a);
        const bool bc = !less(b, c) && !less(c, b);
        if (ab && bc) {
          EXPECT_TRUE(!less(a, c) && !less(c, a)) << "incomparability is transitive";
        }
      }
    }
  }
  // Any shuffle sorts to one order (as far as equivalent texts are told apart by their class).
  std::mt19937 random(7);
  QStringList reference;
  for (int round = 0; round < 50; ++round) {
    QStringList texts;
    for (int i = 0; i < 40; ++i) texts.append(pool[int(random() % pool.size())]);
    std::sort(texts.begin(), texts.end());
    std::shuffle(texts.begin(), texts.end(), random);
    std::stable_sort(texts.begin(), texts.end(), less);
    for (qsizetype i = 1; i < texts.size(); ++i) EXPECT_FALSE(less(texts[i], texts[i - 1]));
  }
}

TEST(GridWidths, CharacterCountsAndTheCache) {
  EXPECT_EQ(naturalColumnWidths({"id", "name"}, {{"123", "abcdefghij"}}), (QList<double>{72, 101}));
  EXPECT_EQ(naturalColumnWidths({"v"}, {{QString(1000, 'x')}}), QList<double>{360});
  EXPECT_EQ(naturalColumnWidths({"a_rather_long_name"}, {}), QList<double>{18 * 7.5 + 26});
  EXPECT_EQ(naturalColumnWidths({"a", "b"}, {{"x"}}), (QList<double>{72, 72})) << "short rows are skipped";

  QList<QStringList> rows(2000, QStringList{"x"});
  rows[300] = QStringList{QString(100, 'y')};
  EXPECT_EQ(GridWidthCache::widths({"c"}, rows, 2000, 0.125), QList<double>{72}) << "only the first 200 rows count";
  // Results alike in the fingerprint share widths.
  QList<QStringList> other(2000, QStringList{QString(40, 'z')});
  EXPECT_EQ(GridWidthCache::widths({"c"}, other, 2000, 0.125), QList<double>{72});
  for (int i = 0; i < 70; ++i) GridWidthCache::widths({"c"}, {}, i, 1.0 + i);
  EXPECT_LE(GridWidthCache::entryCount(), 65u);
}

TEST(GridSearch, FoldingAndFiltering) {
  const QList<QStringList> rows{{"école", "1"}, {"NULL", "null"}, {"Straße", "x"}, {"a"}};
  const QList<int> all{0, 1};
  EXPECT_EQ(filterRows(rows, nullptr, "ÉCOLE", all, false), (QList<QStringList>{{"école", "1"}}));
  EXPECT_TRUE(filterRows(rows, nullptr, "ÉCOLE", all, true).isEmpty());
  EXPECT_EQ(filterRows(rows, nullptr, "NULL", all, false), (QList<QStringList>{{"NULL", "null"}}))
      << "the text null matches, the NULL value never";
  EXPECT_TRUE(filterRows(rows, nullptr, "NULL", {0}, true).isEmpty());
  EXPECT_TRUE(filterRows(rows, nullptr, "1", {0}, false).isEmpty()) << "one column only";
  EXPECT_TRUE(filterRows(rows, nullptr, "a", {1}, false).isEmpty()) << "a short row never matches its missing column";
  const QString decomposed = QString::fromUtf8("e\xCC\x81");  // e + combining acute
  EXPECT_EQ(filterRows(rows, nullptr, decomposed, all, false).size(), 1);
}

// Two results alike in columns, row count, total, duration and first and last rows, but
// different rows in between: each search sees its own rows.
TEST(GridSearch, TheCacheTellsResultsApartByIdentity) {
  const QList<QStringList> first{{"a"}, {"apple"}, {"z"}};
  const QList<QStringList> second{{"a"}, {"berry"}, {"z"}};
  GridResultIdentity one{"tab-1", "query_1_results", {}, 0, 11};
  GridResultIdentity two{"tab-1", "query_1_results", {}, 0, 12};
  EXPECT_EQ(GridSearchCache::foldedRows(one, first).value(1).value(0), "apple");
  EXPECT_EQ(GridSearchCache::foldedRows(two, second).value(1).value(0), "berry");
  EXPECT_EQ(GridSearchCache::foldedRows(one, second).value(1).value(0), "apple") << "cached under its identity";
  const std::size_t before = GridSearchCache::entryCount();
  EXPECT_EQ(GridSearchCache::foldedRows(std::nullopt, second).value(1).value(0), "berry");
  EXPECT_EQ(GridSearchCache::entryCount(), before) << "without an identity nothing is kept";
  for (std::uint64_t g = 100; g < 120; ++g) GridSearchCache::foldedRows(GridResultIdentity{"t", "r", {}, 0, g}, first);
  EXPECT_LE(GridSearchCache::entryCount(), 9u);
}

}  // namespace
}  // namespace Wendrift
