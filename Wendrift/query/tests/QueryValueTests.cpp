#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/QueryResult.h"
#include "records/SQLValue.h"

namespace Wendrift {
namespace {

const QString kComposed = QString::fromUtf8("caf\u00e9");
const QString kDecomposed = QString::fromUtf8("cafe\u0301");

QueryResult result(QStringList columns, QList<QStringList> rows, double duration = 0.5,
                   std::optional<std::int64_t> total = std::nullopt) {
  return QueryResult{std::move(columns), std::move(rows), duration, false, total};
}

TEST(QueryResultEquality, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    QueryResult a, b;
    bool equal;
  };
  const std::vector<Case> cases{
      {"canonically equal column names", result({kComposed}, {}), result({kDecomposed}, {}), true},
      {"canonically equal cells", result({"a"}, {{kComposed}}), result({"a"}, {{kDecomposed}}), true},
      {"other text", result({"a"}, {{"x"}}), result({"a"}, {{"y"}}), false},
      {"one row more", result({"a"}, {{"x"}}), result({"a"}, {{"x"}, {"x"}}), false},
      {"total absent against 0", result({"a"}, {}, 0.5), result({"a"}, {}, 0.5, 0), false},
      {"equal totals", result({"a"}, {}, 0.5, 7), result({"a"}, {}, 0.5, 7), true},
      {"NaN durations", result({"a"}, {}, nan), result({"a"}, {}, nan), false},
      {"0 and -0", result({"a"}, {}, 0.0), result({"a"}, {}, -0.0), true},
      {"truncated differs", QueryResult{{"a"}, {}, 0, true, {}}, QueryResult{{"a"}, {}, 0, false, {}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
  }
  EXPECT_EQ(QueryResult::empty(), QueryResult::empty());
  EXPECT_EQ(&QueryResult::empty(), &QueryResult::empty());
  EXPECT_TRUE(QueryResult::empty().columns.isEmpty() && !QueryResult::empty().totalRows);
}

TEST(SQLValueEquality, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(SQLValue::text(kComposed), SQLValue::text(kDecomposed));
  EXPECT_NE(SQLValue::text("1"), SQLValue::integer(1));
  EXPECT_NE(SQLValue::integer(1), SQLValue::real(1.0));
  EXPECT_NE(SQLValue::real(nan), SQLValue::real(nan));
  EXPECT_EQ(SQLValue::real(0.0), SQLValue::real(-0.0));
  EXPECT_EQ(SQLValue::null(), SQLValue::null());
  EXPECT_NE(SQLValue::boolean(false), SQLValue::null());
  EXPECT_NE(SQLValue::text(""), SQLValue::null());
}

}  // namespace
}  // namespace Wendrift
