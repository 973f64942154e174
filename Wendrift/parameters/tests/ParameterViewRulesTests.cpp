#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>

#include <WendriftKit/TimeZoneRules.h>

#include "parameters/views/ParameterValueEditors.h"
#include "parameters/views/ParameterViewRules.h"

namespace Wendrift {
namespace {

namespace Rules = ParameterViewRules;

TEST(ParameterViewRules, TheGridPlacesSpansRowByRow) {
  struct Case {
    std::optional<double> width;
    QList<int> spans;
    int columns;
    double columnWidth;
    QList<QRectF> frames;  // heights 10
  };
  const Case cases[] = {
      // 9 columns of 56: two ordinary cards fill 8, a third starts a row; a date range is 396 wide.
      {600, {4, 4, 4, 6}, 9, 56, {{0, 0, 260, 10}, {272, 0, 260, 10}, {0, 22, 260, 10}, {0, 44, 396, 10}}},
      // Below 252 there are fewer than 4 columns: every card spans them all, alone on its row.
      {240, {4, 6}, 3, 72, {{0, 0, 240, 10}, {0, 22, 240, 10}}},
      // No width: one column of 54; a span below 2 counts as 1.
      {std::nullopt, {4, 0}, 1, 54, {{0, 0, 54, 10}, {0, 22, 54, 10}}},
  };
  for (const Case& c : cases) {
    const auto columns = Rules::gridColumns(c.width, 54, 12);
    EXPECT_EQ(columns.count, c.columns);
    EXPECT_DOUBLE_EQ(columns.width, c.columnWidth);
    const auto layout = Rules::spanningGridLayout(c.width, c.spans, [](int, double) { return 10.0; });
    EXPECT_EQ(layout.frames, c.frames) << c.width.value_or(-1);
    EXPECT_DOUBLE_EQ(layout.size.height(), c.frames.last().bottom());
  }
  EXPECT_DOUBLE_EQ(Rules::spanningGridLayout(600, {}, {}).size.height(), 0);
}

TEST(ParameterViewRules, DropCountsFollowTheFramesTakenAtTheStart) {
  // Two rows of 260-wide cards: a b / c.
  const QHash<QString, QRectF> frames{{"a", {0, 0, 260, 100}}, {"b", {272, 0, 260, 100}}, {"c", {0, 112, 260, 100}}};
  const QStringList order{"a", "b", "c"};
  struct Case {
    const char* dragged;
    QPointF by;
    int count;
    QStringList order;
  };
  const Case cases[] = {
      // b to the left: before a once its left edge passes a's centre (130).
      {"b", {-141, 0}, 1, {"a", "b", "c"}},
      {"b", {-143, 0}, 0, {"b", "a", "c"}},
      // a to the right: after b once its right edge passes b's centre (402), and still after it
      // when dragged on until its centre is past b's.
      {"a", {141, 0}, 0, {"a", "b", "c"}},
      {"a", {143, 0}, 1, {"b", "a", "c"}},
      {"a", {300, 0}, 1, {"b", "a", "c"}},
      // a below the second row: after every card of it.
      {"a", {0, 170}, 2, {"b", "c", "a"}},
      // c into the first row: after a and b once its right edge passes b's centre, after a alone
      // before that; moved left, by its left edge.
      {"c", {143, -112}, 2, {"a", "b", "c"}},
      {"c", {100, -112}, 1, {"a", "c", "b"}},
      {"c", {-20, -112}, 0, {"c", "a", "b"}},
  };
  for (const Case& c : cases) {
    const QRectF moved = frames.value(c.dragged).translated(c.by);
    const int count = Rules::dropCount(c.dragged, moved, order, frames, c.by.x());
    EXPECT_EQ(count, c.count) << c.dragged << " by " << c.by.x() << "," << c.by.y();
    EXPECT_EQ(Rules::dropOrder(c.dragged, count, order), c.order);
  }
  // A card without a frame is left out; an unknown id leaves the order alone.
  EXPECT_EQ(Rules::dropCount("a", QRectF(0, 500, 260, 100), {"a", "x"}, frames, 0), 0);
  EXPECT_EQ(Rules::dropOrder("x", 0, order), order);
  EXPECT_EQ(Rules::dropOrder("a", 9, order), (QStringList{"b", "c", "a"}));
}

TEST(ParameterViewRules, NewParametersTakeTheFirstFreeNumberAfterTheCount) {
  auto named = [](QStringList names) {
    QList<DocumentParameter> list;
    for (const QString& n : names) list.append({n + "-id", n, ParamType::text, {}, {}});
    return list;
  };
  EXPECT_EQ(Rules::nextParameterName(named({})), "param1");
  EXPECT_EQ(Rules::nextParameterName(named({"param1", "param2", "param3"})), "param4");
  EXPECT_EQ(Rules::nextParameterName(named({"param2", "param4", "x"})), "param5");
  EXPECT_EQ(Rules::nextParameterName(named({"Param2"})), "param2");  // names compare exactly
  const DocumentParameter p = Rules::newParameter(named({"a"}));
  EXPECT_EQ(p.name, "param2");
  EXPECT_EQ(p.type, ParamType::text);
  EXPECT_EQ(p.config, ParamConfig{});
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(p.id).hasMatch()) << p.id.toStdString();
  EXPECT_NE(Rules::newParameter({}).id, p.id);
}

TEST(ParameterViewRules, SummariesAndStoredTexts) {
  EXPECT_EQ(Rules::selectionSummary({}), "Select\u2026");
  EXPECT_EQ(Rules::selectionSummary({" a ", "b", "c", "d", "e"}), " a , b, c, d, e");
  EXPECT_EQ(Rules::selectionSummary({"a", "b", "c", "d", "e", "f"}), "6 selected");

  EXPECT_EQ(Rules::singleLineText(QString::fromUtf16(u"  a\tb\nc\r\nd\u2028e\u0085f\u000Bg  ")), "  abcdefg  ");
  EXPECT_EQ(Rules::singleLineText(""), "");
  // 300 characters keep the first 256; a family emoji of seven scalars is one character.
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  QString typed = QString(255, 'x') + family + QString(44, 'y');
  EXPECT_EQ(Rules::storedValueText(typed), QString(255, 'x') + family);
  EXPECT_EQ(Rules::storedValueText("a\nb"), "ab");
}

TEST(ParameterViewRules, NumericFieldKeepsOnlyANumbersCharacters) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  const Case cases[] = {{"12a", "12"}, {"1.2.3", "1.23"}, {"1,5", "15"}, {"--5", "-5"}, {"5-", "5"},
                        {"abc", ""},   {"3.50", "3.50"},  {"-", "-"},    {".", "."}};
  for (const Case& c : cases) {
    QString stored = "unset";
    QStringList writes;
    NumericTextField field(Binding<QString>{[&] { return stored; },
                                            [&](const QString& v) {
                                              stored = v;
                                              writes.append(v);
                                            }},
                           "0");
    field.setText(QString::fromLatin1(c.typed));
    EXPECT_EQ(field.text(), c.kept) << c.typed;
    EXPECT_EQ(stored, c.kept) << c.typed;
    EXPECT_EQ(writes.size(), 1) << c.typed;
  }
  // Shown for a stored value: abc shows empty and writes "" back; 3.50 stays as it is.
  for (const auto& [value, shown, written] : {std::tuple{"abc", "", 1}, std::tuple{"3.50", "3.50", 0}}) {
    QString stored = value;
    int writes = 0;
    NumericTextField field(Binding<QString>{[&] { return stored; },
                                            [&](const QString& v) {
                                              stored = v;
                                              ++writes;
                                            }},
                           "0");
    field.setAttribute(Qt::WA_DontShowOnScreen);
    field.show();
    EXPECT_EQ(field.text(), shown);
    EXPECT_EQ(stored, shown);
    EXPECT_EQ(writes, written);
  }
}

TEST(ParameterViewRules, ModalFieldRules) {
  for (const auto& [typed, seconds] : {std::pair{"12a3", 123}, {"abc", 0}, {"-5", 5}, {"twenty nines", 0},
                                       {"99999999999999999999999", 0}, {"\u00BD", 0}}) {
    EXPECT_EQ(Rules::lifetimeSeconds(QString::fromUtf8(typed)), seconds) << typed;
  }
  for (const auto& [stored, clamped] : {std::pair{0, 5}, {5, 5}, {300, 300}, {302, 300}}) {
    EXPECT_EQ(Rules::clampedTimeout(stored), clamped);
  }
  EXPECT_EQ(Rules::testSuccessText(3, 412), "3 values \u00B7 412 ms");
  EXPECT_EQ(Rules::testSuccessText(1, 35), "1 value \u00B7 35 ms");
  EXPECT_EQ(Rules::testSuccessText(std::nullopt, 7), "0 values \u00B7 7 ms");
}

TEST(ParameterViewRules, ZoneNamesAndOffsets) {
  const QDateTime winter(QDate(2025, 1, 15), QTime(12, 0), QTimeZone::utc());
  struct Case {
    const char* setting;
    const char* name;
    const char* offset;  // in January; null: the computer's zone
  };
  const Case cases[] = {{"", "UTC", "UTC+00:00"},
                        {"UTC", "UTC", "UTC+00:00"},
                        {"local", "Local Time", nullptr},
                        {"America/New_York", "America/New York", "UTC-05:00"},
                        {"Asia/Kathmandu", "Asia/Kathmandu", "UTC+05:45"},
                        {"Mars/Olympus_Mons", "Mars/Olympus Mons", "UTC+00:00"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Rules::zoneName(QString::fromLatin1(c.setting)), c.name);
    const QString offset = WendriftKit::timeZoneOffsetLabel(WendriftKit::resolveTimeZone(QString::fromLatin1(c.setting)), winter);
    if (c.offset) {
      EXPECT_EQ(offset, c.offset) << c.setting;
    } else {
      EXPECT_EQ(offset, WendriftKit::timeZoneOffsetLabel(QTimeZone::systemTimeZone(), winter));
    }
  }
}

TEST(ParameterViewRules, DoneIsBlockedByAnUntestedQueryAnEmptyOrATakenName) {
  DocumentParameter select{"s-id", "region", ParamType::multiSelect, {}, {}};
  select.config.optionSource = ParamConfig::OptionSource::query;
  EXPECT_TRUE(Rules::saveBlocked(select, std::nullopt, std::nullopt));
  EXPECT_TRUE(Rules::saveBlocked(select, 12, QString("boom")));
  EXPECT_FALSE(Rules::saveBlocked(select, 12, std::nullopt));
  DocumentParameter text = select;
  text.type = ParamType::text;  // a non-select keeping the query source is never blocked
  EXPECT_FALSE(Rules::saveBlocked(text, std::nullopt, std::nullopt));
  select.config.optionSource = ParamConfig::OptionSource::csv;
  EXPECT_FALSE(Rules::saveBlocked(select, std::nullopt, std::nullopt));

  const QList<DocumentParameter> tab{{"a-id", "region", ParamType::text, {}, {}}, {"b-id", "period", ParamType::text, {}, {}}};
  EXPECT_EQ(Rules::nameBlock(" \t", "", "a-id", tab), "Name is required");
  EXPECT_EQ(Rules::nameBlock("period", "period", "a-id", tab), "Another parameter has this name");
  EXPECT_EQ(Rules::nameBlock("region", "region", "a-id", tab), std::nullopt);  // its own name
  EXPECT_EQ(Rules::nameBlock("Period", "Period", "a-id", tab), std::nullopt);  // exact match only
  EXPECT_EQ(Rules::doneBlockReason(QString("Another parameter has this name"), true), "Another parameter has this name");
  EXPECT_EQ(Rules::doneBlockReason(std::nullopt, true), "Test the option query before saving");
  EXPECT_EQ(Rules::doneBlockReason(std::nullopt, false), "");
}

TEST(ParameterViewRules, PickerTextsAndPicks) {
  using Source = ParamConfig::OptionSource;
  EXPECT_EQ(Rules::pickerEmptyText("  ", false, Source::query), "No matches");
  EXPECT_EQ(Rules::pickerEmptyText("", true, Source::query), "No options \u2014 add some values");
  EXPECT_EQ(Rules::pickerEmptyText("", false, Source::csv), "No options \u2014 add some values");
  EXPECT_EQ(Rules::pickerEmptyText("", false, Source::query), "Test the query to load options");
  EXPECT_EQ(Rules::pickerFooter(true, 0, 0), Rules::PickerFooter::bigSpinner);
  EXPECT_EQ(Rules::pickerFooter(false, 0, 5), Rules::PickerFooter::emptyText);
  EXPECT_EQ(Rules::pickerFooter(true, 100, 250), Rules::PickerFooter::spinner);
  EXPECT_EQ(Rules::pickerFooter(false, 100, 250), Rules::PickerFooter::counter);
  EXPECT_EQ(Rules::pickerFooter(false, 250, 250), Rules::PickerFooter::nothing);
  EXPECT_FALSE(Rules::selectAllEnabled(0));
  EXPECT_TRUE(Rules::selectAllEnabled(1000));
  EXPECT_FALSE(Rules::selectAllEnabled(1001));
  // Multi toggles the first occurrence only; single makes the one value, also when picked again.
  EXPECT_EQ(Rules::pickedSelection({"x", "y", "x"}, "x", true), (QStringList{"y", "x"}));
  EXPECT_EQ(Rules::pickedSelection({"x"}, "z", true), (QStringList{"x", "z"}));
  EXPECT_EQ(Rules::pickedSelection({"a", "b"}, "a", false), (QStringList{"a"}));
}

}  // namespace
}  // namespace Wendrift
