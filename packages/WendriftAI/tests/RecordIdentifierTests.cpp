#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <limits>

#include "WendriftAI/RecordIdentifier.h"

using WendriftAI::uuidV7String;

namespace {

void expectCanonicalV7(const QString& id) {
  static const QRegularExpression kForm(
      QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-7[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
  EXPECT_TRUE(kForm.match(id).hasMatch()) << id.toStdString();
}

}  // namespace

TEST(RecordIdentifier, HasTheCanonicalVersion7FormAndDiffersEachTime) {
  const QString a = uuidV7String();
  const QString b = uuidV7String();
  expectCanonicalV7(a);
  expectCanonicalV7(b);
  EXPECT_NE(a, b);
}

TEST(RecordIdentifier, TimestampLeadsAndOrdersByMillisecond) {
  // 2024-05-06 07:08:09.0105 UTC rounds (half away from zero) to ...010.5 -> 011 ms.
  const double seconds = 1714979289.0105;
  const QString a = uuidV7String(seconds);
  const QString b = uuidV7String(seconds);
  expectCanonicalV7(a);
  EXPECT_EQ(a.left(13), b.left(13));  // twelve digits and the first "-"
  const quint64 expected = 1714979289011ULL;
  EXPECT_EQ(a.left(8) + a.mid(9, 4), QString::number(expected, 16).toUpper().rightJustified(12, u'0'));
  EXPECT_LT(uuidV7String(seconds), uuidV7String(seconds + 0.002));
}

TEST(RecordIdentifier, ClockReadingsWithoutAMillisecondCountGiveZero) {
  struct Case {
    const char* name;
    double seconds;
  };
  const Case cases[] = {
      {"epoch", 0.0},
      {"before 1970", -12345.678},
      {"not a number", std::numeric_limits<double>::quiet_NaN()},
      {"infinite", std::numeric_limits<double>::infinity()},
      {"minus infinity", -std::numeric_limits<double>::infinity()},
      {"past 2^64 ms", 1e20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = uuidV7String(c.seconds);
    expectCanonicalV7(id);
    EXPECT_TRUE(id.startsWith(QStringLiteral("00000000-0000-7"))) << id.toStdString();
  }
  // Only the low 48 bits go into the identifier.
  const QString wrapped = uuidV7String(std::ldexp(1.0, 48) / 1000.0 + 0.001);
  EXPECT_TRUE(wrapped.startsWith(QStringLiteral("00000000-0001-7"))) << wrapped.toStdString();
}

TEST(RecordIdentifier, ManyAtOnceAreCanonicalDistinctAndShareTheClock) {
  EXPECT_TRUE(WendriftAI::uuidV7Strings(0).isEmpty());
  EXPECT_TRUE(WendriftAI::uuidV7Strings(-3).isEmpty());
  const QStringList ids = WendriftAI::uuidV7Strings(2000);
  ASSERT_EQ(ids.size(), 2000);
  for (const QString& id : ids) expectCanonicalV7(id);
  EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(ids.first().left(13), ids.last().left(13));
  // A second batch is seeded afresh: it does not repeat the first.
  const QStringList again = WendriftAI::uuidV7Strings(2000);
  EXPECT_NE(again.first().mid(14), ids.first().mid(14));
}
