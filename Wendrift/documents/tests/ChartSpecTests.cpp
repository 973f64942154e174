// A chart cell's source text: reading, the exact writer, completeness, table labels and order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <QStringList>

#include "records/ChartSpec.h"

namespace Wendrift {
namespace {

using Mark = ChartSpec::Mark;

TEST(ChartSpecText, Reading) {
  const ChartSpec defaults;
  struct Case {
    const char* name;
    QString source;
    ChartSpec expected;
  } cases[] = {
      {"empty", "", defaults},
      {"blanks", " \n\t\n ", defaults},
      {"padded", "\n\n  {\"table\": \"t\", \"mark\": \"line\"}  \n", ChartSpec{"t", Mark::line, {}, {}, {}, {}}},
      {"pie word", R"({"table": "t", "mark": "pie", "x": "a"})", defaults},
      {"capitalised", R"({"table": "t", "mark": "Bar"})", defaults},
      {"no table", R"({"mark": "bar", "x": "a", "y": "b"})", defaults},
      {"null table", R"({"table": null, "mark": "bar"})", defaults},
      {"empty table", R"({"table": "", "mark": "area"})", ChartSpec{"", Mark::area, {}, {}, {}, {}}},
      {"null x, other member", R"({"table": "t", "mark": "arc", "x": null, "y": "v", "color": "c", "cell": 3})",
       ChartSpec{"t", Mark::arc, {}, "v", "c", {}}},
      {"wrong type", R"({"table": "t", "mark": "bar", "y": 3})", defaults},
      {"not an object", R"(["table"])", defaults},
      {"not JSON", "{table: t}", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChartSpec::decode(c.source), c.expected);
  }
}

TEST(ChartSpecText, ExactWriter) {
  const ChartSpec bar{"cell_2_query_1_results", Mark::bar, "month", "total", "region", {}};
  EXPECT_EQ(bar.encodedJSON(), QStringLiteral("{\n"
                                              "  \"color\" : \"region\",\n"
                                              "  \"mark\" : \"bar\",\n"
                                              "  \"table\" : \"cell_2_query_1_results\",\n"
                                              "  \"x\" : \"month\",\n"
                                              "  \"y\" : \"total\"\n"
                                              "}"));
  EXPECT_EQ((ChartSpec{"t", Mark::tick, {}, {}, {}, {}}).encodedJSON(),
            QStringLiteral("{\n  \"mark\" : \"tick\",\n  \"table\" : \"t\"\n}"));
  const ChartSpec odd{"t", Mark::line, "", {}, {}, QString::fromUtf8("a/b \u00e9 \"q\" \\ \n\t\x01")};
  const QString text = odd.encodedJSON();
  EXPECT_TRUE(text.contains(QString::fromUtf8(R"("title" : "a\/b é \"q\" \\ \n\t\u0001")"))) << text.toStdString();
  EXPECT_TRUE(text.contains(R"("x" : "")"));
  EXPECT_EQ(ChartSpec::decode(text), odd);
}

TEST(ChartSpecText, RandomRoundTrips) {
  std::mt19937 random(3);
  const QString alphabet = QString::fromUtf8("ab/\\\"é 中\n_1😀");
  const auto text = [&] {
    QString out;
    const int n = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < n; ++i) {
      const int at = std::uniform_int_distribution<int>(0, int(alphabet.size()) - 1)(random);
      // Keep surrogate pairs whole.
      if (alphabet[at].isHighSurrogate()) {
        out += alphabet.mid(at, 2);
      } else if (!alphabet[at].isLowSurrogate()) {
        out += alphabet[at];
      }
    }
    return out;
  };
  const auto maybe = [&]() -> std::optional<QString> {
    if (random() % 3 == 0) return std::nullopt;
    return text();
  };
  for (int round = 0; round < 300; ++round) {
    const ChartSpec spec{text(), Mark(random() % 6), maybe(), maybe(), maybe(), maybe()};
    ASSERT_EQ(ChartSpec::decode(spec.encodedJSON()), spec) << spec.encodedJSON().toStdString();
  }
}

TEST(ChartSpecText, CompletenessAndLabels) {
  EXPECT_TRUE((ChartSpec{"t", Mark::arc, {}, "v", "c", {}}).isComplete());
  EXPECT_FALSE((ChartSpec{"t", Mark::bar, "x", {}, "c", {}}).isComplete());
  EXPECT_TRUE((ChartSpec{"t", Mark::bar, "", "", {}, {}}).isComplete());
  EXPECT_FALSE((ChartSpec{"", Mark::bar, "x", "y", {}, {}}).isComplete());
  EXPECT_TRUE((ChartSpec{"", Mark::tick, {}, {}, {}, {}}).isScatter());
  EXPECT_EQ(markLabel(Mark::point), "Scatter");
  EXPECT_EQ(markLabel(Mark::arc), "Pie");
  EXPECT_EQ(resultTableLabel("cell_3_query_2_results"), QString::fromUtf8("Cell 3 \u00b7 Query 2"));
  EXPECT_EQ(resultTableLabel("query_7_results"), "Query 7");
  EXPECT_EQ(resultTableLabel("query_7"), "query_7");
  EXPECT_EQ(resultTableLabel("ai_result_1_x"), "ai_result_1_x");
  QStringList names{"zeta", "cell_10_query_1_results", "cell_3_query_2_results", "cell_03_query_1_results",
                    "query_7_results", "cell_9_query_1_results", "alpha", "query_2_results"};
  std::stable_sort(names.begin(), names.end(),
                   [](const QString& a, const QString& b) { return resultTableSortKey(a) < resultTableSortKey(b); });
  EXPECT_EQ(names, QStringList({"query_2_results", "query_7_results", "cell_03_query_1_results", "cell_3_query_2_results",
                                "cell_9_query_1_results", "cell_10_query_1_results", "alpha", "zeta"}));
}

}  // namespace
}  // namespace Wendrift
