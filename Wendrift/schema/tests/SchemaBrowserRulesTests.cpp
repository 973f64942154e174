#include <gtest/gtest.h>

#include <QLocale>

#include <WendriftKit/TextUtilities.h>

#include "connections/ConnectionsText.h"
#include "schema/views/SchemaBrowserRules.h"
#include "schema/views/SchemaCardLayout.h"

namespace Wendrift {
namespace {

using namespace SchemaRules;
namespace Layout = SchemaCardLayout;

class EnglishLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    before = QLocale();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
  }
  void TearDown() override { QLocale::setDefault(before); }
  QLocale before;
};

SchemaColumn column(const QString& name, bool nullable = true) {
  SchemaColumn c;
  c.name = name;
  c.type = QStringLiteral("int4");
  c.nullable = nullable;
  return c;
}

SchemaIndex index(const QString& name, const QString& columns, bool unique = false, bool primary = false) {
  SchemaIndex i;
  i.name = name;
  i.columns = columns;
  i.unique = unique;
  i.primary = primary;
  return i;
}

SchemaTable table(const QString& name, QStringList columns = {}, QList<SchemaIndex> indexes = {}) {
  SchemaTable t;
  t.name = name;
  for (const QString& c : columns) t.columns.append(column(c));
  t.indexes = std::move(indexes);
  return t;
}

SchemaPartition partition(const QString& name, QList<SchemaPartition> children = {}) {
  SchemaPartition p;
  p.name = name;
  p.children = std::move(children);
  if (!p.children.isEmpty()) p.subStrategy = QStringLiteral("LIST");
  return p;
}

TEST_F(EnglishLocale, CountsSizesAndSummaries) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  for (const Case& c : {Case{0, "0"}, Case{-5, "0"}, Case{1, "~1"}, Case{999, "~999"}, Case{1000, "~1K"},
                        Case{1500, "~1.5K"}, Case{5'600'000, "~5.6M"}}) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(ConnectionsText::formatCompactCount(c.count), QString::fromUtf8(c.text));
  }
  EXPECT_EQ(formatByteCount(0), "Zero KB");
  EXPECT_EQ(formatByteCount(5'200'000), "5.2 MB");
  EXPECT_EQ(formatByteCount(310'000'000), "310 MB");
  EXPECT_EQ(formatByteCount(512), "512 bytes");

  SchemaTable plain = table("t", {"a", "b", "c", "d"});
  EXPECT_EQ(tableSummaryText(plain), "4 cols · 0 rows · 0 idx") << "no size part when the sizes add up to 0";
  plain.rowCount = 48'000;
  plain.indexes = {index("i", "a"), index("j", "b"), index("k", "c")};
  plain.size = {5'000'000, 150'000, 50'000};
  EXPECT_EQ(tableSummaryText(plain), "4 cols · ~48K rows · 3 idx · 5.2 MB");
  SchemaTable parted = table("p", {"a"});
  parted.partitionStrategy = QStringLiteral("RANGE");
  EXPECT_EQ(tableSummaryText(parted), "0 partitions · 0 rows · 0 idx");
}

TEST_F(EnglishLocale, RelativeTimes) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  struct Case {
    qint64 secondsAgo;
    const char* text;
  };
  for (const Case& c : {Case{0, "now"}, Case{59, "now"}, Case{-3600, "now"}, Case{60, "1 minute ago"},
                        Case{119, "1 minute ago"}, Case{300, "5 minutes ago"}, Case{7200, "2 hours ago"},
                        Case{2 * 86400, "2 days ago"}, Case{15 * 86400, "2 weeks ago"},
                        Case{400 * 86400, "1 year ago"}}) {
    SCOPED_TRACE(c.secondsAgo);
    EXPECT_EQ(formatRelativeTime(now.addSecs(-c.secondsAgo), now), QString::fromUtf8(c.text));
  }
  EXPECT_EQ(updatedLabelText(now.addSecs(-59), now), "Updated now");
  // The label steps at the refresh time plus whole minutes.
  const QDateTime refreshed = now.addSecs(-125);
  EXPECT_EQ(nextAgeStep(refreshed, now), refreshed.addSecs(180));
  EXPECT_EQ(nextAgeStep(refreshed, refreshed), refreshed.addSecs(60));
}

// The C locale (LANG=C.UTF-8, common on servers and containers) has no language of its own: ICU's
// root data for it reads "1 minutes ago", so it takes the English forms.
TEST_F(EnglishLocale, CLocaleReadsAsEnglish) {
  QLocale::setDefault(QLocale::c());
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  EXPECT_EQ(updatedLabelText(now.addSecs(-60), now), "Updated 1 minute ago");
  EXPECT_EQ(formatRelativeTime(now.addSecs(-300), now), "5 minutes ago");
}

// Every name is one quoted identifier of the public schema: capitals, blanks, quotes, a dot and a
// semicolon cannot change what the text selects.
TEST(SchemaQueryText, NamesAreQuotedAsOneIdentifierOfPublic) {
  EXPECT_EQ(queryText("t", {"a", "b"}), "SELECT\n    a,\n    b\nFROM public.t\nLIMIT 100;");
  EXPECT_EQ(queryText("t", {}), "SELECT *\nFROM public.t\nLIMIT 100;");
  struct Case {
    const char* table;
    QStringList columns;
    const char* text;
  };
  for (const Case& c : {
           Case{"Order Items", {"Unit Price", "id"}, "SELECT\n    \"Unit Price\",\n    id\nFROM public.\"Order Items\"\nLIMIT 100;"},
           Case{"a;b--", {"x"}, "SELECT\n    x\nFROM public.\"a;b--\"\nLIMIT 100;"},
           Case{"x.y", {}, "SELECT *\nFROM public.\"x.y\"\nLIMIT 100;"},
           Case{"order", {"select"}, "SELECT\n    \"select\"\nFROM public.\"order\"\nLIMIT 100;"},
           Case{"Users", {"say \"hi\""}, "SELECT\n    \"say \"\"hi\"\"\"\nFROM public.\"Users\"\nLIMIT 100;"},
       }) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(queryText(QString::fromUtf8(c.table), c.columns), QString::fromUtf8(c.text));
  }
}

TEST(SchemaSearch, IndexHoldsFoldedTextsInSnapshotOrder) {
  SchemaTable orders = table("Orders", {"ID", "Unit Price"}, {index("orders_pkey", "ID", true, true)});
  SchemaPartition leaf = partition("events_2024_q1");
  leaf.localIndexes = {index("q1_local", "at")};
  SchemaTable events = table("events", {"at"});
  events.partitionStrategy = QStringLiteral("RANGE");
  events.partitions = {partition("events_2024", {leaf, partition("events_2024_q2")}), partition("events_2025")};
  const SchemaSearchIndex built = buildSchemaSearchIndex("c", {orders, events});
  EXPECT_EQ(built.connectionID, "c");
  EXPECT_EQ(built.searchIndex.value("Orders"), "orders id unit price orders_pkey id");
  EXPECT_EQ(built.searchIndex.value("events"), "events at events_2024 events_2024_q1 events_2024_q2 events_2025");
  EXPECT_EQ(built.columnFold.value("Orders"), (QStringList{"id", "unit price"}));
  EXPECT_EQ(built.indexFold.value("Orders").first(), (QPair<QString, QString>{"orders_pkey", "id"}));
  EXPECT_EQ(built.cachedIndexCount, 2) << "partition-local indexes count too";

  // Canonically equivalent spellings meet: "é" as one code point and as e + U+0301, and the full
  // lower-casing of "İ" and "ẞ".
  const SchemaSearchIndex accents =
      buildSchemaSearchIndex("c", {table(QString::fromUtf8("Cafe\xCC\x81")), table(QString::fromUtf8("STRAẞE"))});
  const QList<SchemaTable> tables{table(QString::fromUtf8("Cafe\xCC\x81")), table(QString::fromUtf8("STRAẞE"))};
  EXPECT_EQ(matchTables(tables, accents, filterText(QString::fromUtf8("CAFÉ"))), (QList<qsizetype>{0}));
  EXPECT_EQ(matchTables(tables, accents, filterText(QString::fromUtf8("straß"))), (QList<qsizetype>{1}));
}

TEST(SchemaSearch, FoldsToTheNfcOfTheFullLowerCase) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("Order_Items"), QStringLiteral("order_items")},
      {QStringLiteral("order_items"), QStringLiteral("order_items")},
      {QString(), QString()},
      {QString::fromUtf8("Cafe\xCC\x81 ORDERS"), QString::fromUtf8("caf\xC3\xA9 orders")},
      {QString::fromUtf8("\xC4\xB0" "d"), QString::fromUtf8("i\xCC\x87" "d")},
  };
  for (const auto& [text, fold] : cases) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(searchFold(text), fold);
  }
  const QString folded = QStringLiteral("tbl_") + QString::number(1);
  EXPECT_EQ(searchFold(folded).constData(), folded.constData()) << "a text that is its own fold is not copied";
}

TEST(SchemaSearch, FilterKeepsTablesColumnsAndIndexes) {
  const QList<SchemaTable> tables{
      table("users", {"id", "email", "created_at"}, {index("users_email_key", "email", true)}),
      table("order_items", {"order_id", "unit_price", "quantity"},
            {index("order_items_pkey", "order_id", true, true), index("by_price", "unit_price")}),
      [] {
        SchemaTable t = table("events", {"at"});
        t.partitionStrategy = QStringLiteral("RANGE");
        t.partitions = {partition("events_2024", {partition("events_2024_q1")})};
        return t;
      }(),
  };
  const SchemaSearchIndex built = buildSchemaSearchIndex("c", tables);
  struct Case {
    const char* name;
    QString filter;
    QList<qsizetype> tables;
  };
  for (const Case& c : {
           Case{"empty", "", {0, 1, 2}},
           Case{"spaces only", "   \t ", {0, 1, 2}},
           Case{"trimmed, any case", "  UNIT_PRICE ", {1}},
           Case{"a blank across two columns", "unit_price quantity", {1}},
           Case{"not neighbours", "order_id quantity", {}},
           Case{"a sub-partition", "q1", {2}},
           Case{"an index name", "email_key", {0}},
           Case{"nothing", "zzz", {}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchTables(tables, built, filterText(c.filter)), c.tables);
  }
  // A table found through a column shows only that column and the indexes that match; a table
  // whose own name matches shows everything; one found through a partition shows no columns.
  EXPECT_EQ(visibleColumns(tables[1], built, filterText("price")), (QList<qsizetype>{1}));
  EXPECT_EQ(visibleIndexes(tables[1], built, filterText("price")), (QList<qsizetype>{1}));
  EXPECT_EQ(visibleColumns(tables[1], built, filterText("order_items")), (QList<qsizetype>{0, 1, 2}));
  EXPECT_EQ(visibleIndexes(tables[1], built, filterText("order_items")), (QList<qsizetype>{0, 1}));
  EXPECT_TRUE(visibleColumns(tables[2], built, filterText("q1")).isEmpty());
  // Without a fold in step with the table, names are folded on the spot.
  EXPECT_EQ(visibleColumns(tables[1], SchemaSearchIndex{}, filterText("PRICE")), (QList<qsizetype>{1}));
  EXPECT_TRUE(matchTables(tables, SchemaSearchIndex{}, filterText("users")).isEmpty())
      << "a table without an entry matches nothing";
}

// The filter runs as one pass over the texts end to end: a match never spans two tables, a table
// matching twice is listed once, the first and the last tables are found.
TEST(SchemaSearch, OnePassKeepsTablesApart) {
  const QList<SchemaTable> tables{table("ab", {"ab"}), table("cd"), table(""), table("abx")};
  const SchemaSearchIndex built = buildSchemaSearchIndex("c", tables);
  EXPECT_EQ(matchTables(tables, built, filterText("bc")), (QList<qsizetype>{}));
  EXPECT_EQ(matchTables(tables, built, filterText("ab")), (QList<qsizetype>{0, 3}));
  EXPECT_EQ(matchTables(tables, built, filterText("x")), (QList<qsizetype>{3}));
  EXPECT_EQ(matchTables(tables, built, filterText("d")), (QList<qsizetype>{1}));
  EXPECT_EQ(matchTables(tables, built, QString(QChar(u'\0'))), (QList<qsizetype>{})) << "the separator itself";
}

// The eight-at-a-time finder agrees with a plain search at every start: needles of one, two and
// many units, first and last units matching with another middle, matches that straddle eight-unit
// steps, stand at the very end or overlap, and needles longer than what is left.
TEST(SchemaSearch, FindTextAgreesWithAPlainSearch) {
  QString text;
  for (int i = 0; i < 70; ++i) text += QStringLiteral("ab_%1 aab").arg(i % 7);
  text += QStringLiteral("aXb") + QChar(u'\0') + QString::fromUtf8("çé") + QStringLiteral("tail_end");
  const QStringList needles = {"a",     "b",     "ab",  "aab", "b_3 a", "aXb",  "a_b", "tail_end", "d",
                               "_6 aab", QString::fromUtf8("éta"), QString::fromUtf8("çé"), "ab_1 aabab_2 aabab_3",
                               "tail_end!", text};
  for (const QString& needle : needles) {
    SCOPED_TRACE(needle.toStdString());
    for (qsizetype from = 0; from <= text.size() + 1; ++from) {
      const qsizetype expected = from > text.size() ? -1 : QStringView(text).indexOf(needle, from);
      ASSERT_EQ(findText(text, needle, from), expected) << "from " << from;
    }
  }
  EXPECT_EQ(findText(QStringLiteral("ab"), QStringLiteral("abc")), -1);
}

TEST(SchemaSearch, CardsOpenByThemselvesUpToEightMatches) {
  SchemaOpenState open;
  open.toggle("a", false, 20);
  EXPECT_TRUE(open.isExpanded("a", false, 20));
  EXPECT_FALSE(open.isExpanded("b", false, 20));
  // Eight matches: every card opens; nine: only the ones the user opened.
  EXPECT_TRUE(open.isExpanded("b", true, 8));
  EXPECT_FALSE(open.isExpanded("b", true, 9));
  EXPECT_TRUE(open.isExpanded("a", true, 9));
  // Closed while filtering stays closed while the filter is refined, then is forgotten.
  open.toggle("b", true, 3);
  EXPECT_FALSE(open.isExpanded("b", true, 2));
  open.filteringEnded();
  EXPECT_TRUE(open.isExpanded("b", true, 2));
  EXPECT_TRUE(open.isExpanded("a", false, 20)) << "cards opened before filtering stay open";
  // With more than eight matches a click goes to the lasting set.
  open.toggle("c", true, 9);
  EXPECT_TRUE(open.isExpanded("c", false, 20));
}

TEST(SchemaCardLayout, StorageBarAndGridTracks) {
  const auto segments = Layout::storageSegments(600, 300, 100, 1000, 200);
  EXPECT_DOUBLE_EQ(segments[0], 120);
  EXPECT_DOUBLE_EQ(segments[1], 60);
  EXPECT_DOUBLE_EQ(segments[2], 20);
  EXPECT_FALSE(Layout::useTwoTracks(599));
  EXPECT_TRUE(Layout::useTwoTracks(600));

  SchemaTable t = table("t", {"a", "b", "c"});
  Layout::Input input;
  input.table = &t;
  input.visibleColumns = {0, 1, 2};
  struct Case {
    double gridWidth;
    int rows;
    QList<bool> dividers;
    QList<double> xs;
  };
  for (const Case& c : {Case{599, 3, {false, false, false}, {14, 14, 14}},
                        Case{600, 2, {true, false, true}, {14, 314, 14}}}) {
    SCOPED_TRACE(c.gridWidth);
    input.width = c.gridWidth + 28;
    const Layout::Body body = Layout::layoutBody(input);
    QList<bool> dividers;
    QList<double> xs;
    double bottom = 0;
    for (const Layout::Item& item : body.items) {
      if (item.piece != Layout::Piece::columnCell) continue;
      dividers.append(item.divider);
      xs.append(item.rect.x());
      bottom = std::max(bottom, item.rect.bottom());
    }
    EXPECT_EQ(dividers, c.dividers) << "the odd last cell sits left and keeps its line";
    EXPECT_EQ(xs, c.xs);
    EXPECT_DOUBLE_EQ(bottom - 7, c.rows * Layout::kColumnCellHeight);
  }
  // No sizes: no storage section and no separator; no visible index: no index heading.
  input.width = 400;
  for (const Layout::Item& item : Layout::layoutBody(input).items) {
    EXPECT_NE(item.piece, Layout::Piece::storage);
    EXPECT_NE(item.piece, Layout::Piece::separator);
    EXPECT_NE(item.piece, Layout::Piece::indexHeader);
  }
  t.size = {1, 0, 0};
  t.indexes = {index("i", "a")};
  input.visibleColumns = {2};
  input.visibleIndexes = {0};
  const Layout::Body sized = Layout::layoutBody(input);
  QList<Layout::Piece> pieces;
  for (const Layout::Item& item : sized.items) pieces.append(item.piece);
  EXPECT_EQ(pieces, (QList<Layout::Piece>{Layout::Piece::storage, Layout::Piece::separator, Layout::Piece::columnCell,
                                          Layout::Piece::separator, Layout::Piece::indexHeader, Layout::Piece::indexRow}));
  EXPECT_EQ(sized.items[2].offset, 0) << "a single matching column sits at position 0";
  EXPECT_EQ(sized.items[2].ref, 2);
}

TEST(SchemaCardLayout, ChipsAndPartitionRows) {
  SchemaColumn both = column("id", false);
  both.isPrimaryKey = both.isForeignKey = true;
  EXPECT_EQ(Layout::keyBadgeText(both), "PK");
  both.isPrimaryKey = false;
  EXPECT_EQ(Layout::keyBadgeText(both), "FK");
  EXPECT_EQ(Layout::nullBadgeText(both), "NOT NULL");
  EXPECT_EQ(Layout::indexKindText(index("p", "a", true, true)), "PRIMARY");
  EXPECT_EQ(Layout::indexKindText(index("u", "a", true)), "UNIQUE");
  SchemaIndex hash = index("h", "a");
  hash.method = QStringLiteral("HASH");
  EXPECT_EQ(Layout::localIndexBadgeText(hash), "HASH");
  EXPECT_EQ(Layout::localIndexBadgeText(index("p", "a", true, true)), "PRIMARY");

  SchemaPartition leaf = partition("leaf");
  leaf.rowCount = 1500;
  EXPECT_FALSE(Layout::partitionExpandable(leaf, 0));
  EXPECT_TRUE(Layout::partitionExpandable(leaf, 1));
  EXPECT_EQ(Layout::partitionCountsText(leaf, 2), "~1.5K rows · inherits 2");
  leaf.localIndexes = {index("l", "a")};
  leaf.rowCount = 0;
  EXPECT_TRUE(Layout::partitionExpandable(leaf, 0));
  EXPECT_EQ(Layout::partitionCountsText(leaf, 0), "0 rows · inherits 0 · +1 local");
  EXPECT_EQ(Layout::inheritedLineText(0), "Inherits 0 parent indexes (propagated)");
  EXPECT_EQ(Layout::inheritedLineText(1), "Inherits 1 parent index (propagated)");
  EXPECT_EQ(Layout::inheritedLineText(2), "Inherits 2 parent indexes (propagated)");
  const SchemaPartition parent = partition("p2024", {leaf, partition("q2")});
  EXPECT_EQ(Layout::partitionCountsText(parent, 3), "2 sub-partitions · 0 rows");

  // A partition tree two deep: closed rows, then the open parent lists its children (never an
  // index panel), and an open leaf its inherited line and local index lines.
  SchemaTable t = table("events", {"at"}, {index("events_at", "at")});
  t.partitionStrategy = QStringLiteral("RANGE");
  t.rowCount = 1200;
  t.partitions = {parent, partition("p2025")};
  EXPECT_EQ(Layout::partitionsHeadingText(t), "2 children · ~1.2K rows total");
  QSet<QString> open;
  Layout::Input input{&t, {0}, {0}, 500, &open};
  auto pieces = [&] {
    QList<Layout::Piece> out;
    for (const Layout::Item& item : Layout::layoutBody(input).items)
      if (item.piece >= Layout::Piece::partitionRow) out.append(item.piece);
    return out;
  };
  using P = Layout::Piece;
  EXPECT_EQ(pieces(), (QList<P>{P::partitionRow, P::partitionRow}));
  open.insert(Layout::partitionKey("events", {"p2024"}));
  EXPECT_EQ(pieces(), (QList<P>{P::partitionRow, P::partitionGuide, P::partitionRow, P::partitionRow, P::partitionRow}));
  open.insert(Layout::partitionKey("events", {"p2024", "leaf"}));
  EXPECT_EQ(pieces(), (QList<P>{P::partitionRow, P::partitionGuide, P::partitionRow, P::inheritedLine,
                                P::localIndexLine, P::partitionRow, P::partitionRow}));
  const Layout::Body body = Layout::layoutBody(input);
  const auto hit = Layout::itemAt(body, body.items.last().rect.center());
  ASSERT_TRUE(hit);
  EXPECT_EQ(body.items[*hit].key, Layout::partitionKey("events", {"p2025"}));
  EXPECT_EQ(Layout::partitionAt(t, {0, 1})->name, "q2");
  EXPECT_EQ(Layout::partitionAt(t, {0, 7}), nullptr);
  // An empty partition list: the key row, no partitions section.
  t.partitions.clear();
  input.visibleIndexes = {};
  QList<P> empty;
  for (const Layout::Item& item : Layout::layoutBody(input).items) empty.append(item.piece);
  EXPECT_EQ(empty, (QList<P>{P::columnCell, P::partitionKeyRow}));
}

}  // namespace
}  // namespace Wendrift
