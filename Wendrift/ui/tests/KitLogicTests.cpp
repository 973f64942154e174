#include <gtest/gtest.h>

#include <QLocale>

#include <WendriftKit/Executor.h>

#include "ui/AssistantQueryTimeoutSlider.h"
#include "ui/CharCountBadge.h"
#include "ui/ClipNoticeLabel.h"
#include "ui/FlowLayout.h"
#include "ui/KitTiming.h"
#include "ui/ModalScaffold.h"
#include "ui/PlainInputField.h"
#include "ui/ResizeHandle.h"
#include "ui/SectionHeader.h"
#include "ui/ValidatedField.h"
#include "ui/ValidationRule.h"

namespace Wendrift {
namespace {

TEST(NextTurnOnce, RunsOnceATurnAndNotAfterItsOwnerIsGone) {
  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  auto owner = std::make_unique<QObject>();
  bool queued = false;
  int runs = 0;
  const auto ask = [&] { KitTiming::nextTurnOnce(owner.get(), queued, [&] { ++runs; }); };
  ask();
  ask();
  executor.runUntilIdle();
  EXPECT_EQ(runs, 1);
  ask();  // asked again once the turn has run
  executor.runUntilIdle();
  EXPECT_EQ(runs, 2);
  ask();
  owner.reset();
  executor.runUntilIdle();
  EXPECT_EQ(runs, 2);
}

TEST(ModalScaffoldRule, ScrollAreaHeights) {
  struct Case {
    const char* name;
    double available, header, footer, content, scroll;
  } cases[] = {
      {"short body shows whole", 1000, 52, 60, 300, 300},
      {"long body stops at 80 %", 1000, 52, 60, 2000, 686},
      {"floor of 80 under a low window", 200, 52, 60, 2000, 80},
      {"card floor of 120", 100, 52, 0, 2000, 80},
      {"card floor of 120, short footer", 100, 20, 0, 2000, 98},
      {"unmeasured header counts 52", 1000, 0, 60, 2000, 686},
      {"measured custom header of 70", 1000, 70, 60, 2000, 668},
      {"window of 600", 600, 52, 60, 2000, 366},
      {"unmeasured body", 1000, 52, 60, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(modalScrollAreaHeight(c.available, c.header, c.footer, c.content), c.scroll);
  }
}

TEST(TimeoutSliderRule, SlotsLabelsAndDragIndexes) {
  const QList<std::int64_t> steps{10, 30, 60, 120, 300, 600, 1800, 3600};
  struct SlotCase {
    std::int64_t value;
    int slot;
    const char* label;
  } slots[] = {{60, 2, "1m"}, {45, 1, "30s"}, {5000, 7, "1h"}, {10, 0, "10s"}, {-5, 0, "10s"},
               {std::numeric_limits<std::int64_t>::max(), 7, "1h"}, {std::numeric_limits<std::int64_t>::min(), 0, "10s"}};
  for (const SlotCase& c : slots) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(timeoutSlotIndex(c.value, steps), c.slot);
    EXPECT_EQ(durationLabel(steps[timeoutSlotIndex(c.value, steps)]), QLatin1String(c.label));
  }
  EXPECT_EQ(timeoutSlotIndex(99, {}), -1);
  EXPECT_EQ(timeoutSlotIndex(99, {5}), 0);
  EXPECT_EQ(durationLabel(90), "1m");
  EXPECT_EQ(durationLabel(5400), "1h");
  EXPECT_EQ(durationLabel(59), "59s");
  EXPECT_DOUBLE_EQ(timeoutSlotCentre(2, 400, 8), 2.5 * 50);
  struct DragCase {
    double x;
    int slot;
  } drags[] = {{120, 2}, {0, 0}, {50, 1}, {49.9, 0}, {399, 7}, {1000, 7}, {-30, 0}};
  for (const DragCase& c : drags) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(timeoutSlotAt(c.x, 400, 8), c.slot);
  }
  EXPECT_EQ(timeoutSlotAt(10, 0, 8), 7);  // a zero-wide track divides by 1
}

TEST(FlowLayoutRule, SizesAndPlacements) {
  const QList<QSizeF> three(3, QSizeF(40, 20));
  EXPECT_EQ(flowSize(100.0, three, 6, 4), QSizeF(100, 44));
  EXPECT_EQ(flowSize(std::nullopt, three, 6, 4), QSizeF(138, 20));
  EXPECT_EQ(flowSize(std::nullopt, {}, 6, 4), QSizeF(0, 0));
  EXPECT_EQ(flowSize(100.0, {}, 6, 4), QSizeF(100, 0));
  EXPECT_EQ(flowPlacements(QRectF(10, 20, 100, 100), three, 6, 4),
            (QList<QPointF>{{10, 20}, {56, 20}, {10, 44}}));
  // An item ending exactly on the right edge stays on the row.
  EXPECT_EQ(flowPlacements(QRectF(0, 0, 86, 100), {QSizeF(40, 10), QSizeF(40, 10)}, 6, 4),
            (QList<QPointF>{{0, 0}, {46, 0}}));
  // A first item wider than the bounds stays on the first row; the next starts a new one below
  // the tallest of the row.
  EXPECT_EQ(flowPlacements(QRectF(0, 0, 100, 100), {QSizeF(150, 30), QSizeF(10, 10)}, 6, 4),
            (QList<QPointF>{{0, 0}, {0, 34}}));
  EXPECT_EQ(flowSize(100.0, {QSizeF(30, 10), QSizeF(30, 25), QSizeF(60, 5)}, 6, 4), QSizeF(100, 34));
}

TEST(PlainInputRule, CleaningByCodePointsAndCharacters) {
  const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");  // one character, four code units
  const QString accented = QStringLiteral("e\u0301");
  struct Case {
    const char* name;
    QString input;
    int maxLength;
    QString expected;
  } cases[] = {
      {"tab and line feed", QStringLiteral("a\tb\nc"), 100, QStringLiteral("abc")},
      {"CR LF", QStringLiteral("one\r\ntwo"), 100, QStringLiteral("onetwo")},
      {"other breaks", QStringLiteral("a\u0085b\u2028c\u2029d\u000B\u000Ce"), 100, QStringLiteral("abcde")},
      {"limit 10 of 25", QStringLiteral("abcdefghijklmnopqrstuvwxy"), 10, QStringLiteral("abcdefghij")},
      {"limit 0", QStringLiteral("abc"), 0, QString()},
      {"skin-toned emoji is one", thumbs + thumbs + thumbs, 2, thumbs + thumbs},
      {"combining accent is one", accented + QStringLiteral("x") + accented, 2, accented + QStringLiteral("x")},
      {"line break removed before counting", QStringLiteral("ab\ncd"), 4, QStringLiteral("abcd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanedInputText(c.input, c.maxLength), c.expected);
  }
}

TEST(ValidationRules, PortRulesInOrder) {
  const auto range = [](const QString& t) {
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok && v >= 1 && v <= 65535;
  };
  const QList<ValidationRule> port{{&ValidationRule::notBlank, "Port is required"},
                                   {&ValidationRule::numeric, "Port must be a number"},
                                   {range, "Port must be between 1 and 65535"}};
  struct Case {
    QString text;
    std::optional<QString> message;
  } cases[] = {{"", QString("Port is required")},
               {"   ", QString("Port is required")},
               {"\n\t", QString("Port is required")},
               {"54a", QString("Port must be a number")},
               {"5.4", QString("Port must be a number")},
               {"-1", QString("Port must be a number")},
               {"0", QString("Port must be between 1 and 65535")},
               {"70000", QString("Port must be between 1 and 65535")},
               {"5432", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(firstValidationMessage(c.text, port), c.message);
  }
  EXPECT_EQ(firstValidationMessage("anything", {}), std::nullopt);
  EXPECT_TRUE(ValidationRule::numeric(""));
  EXPECT_TRUE(ValidationRule::numeric(QStringLiteral("\u0661\u0662\u0663")));  // Arabic-Indic digits
}

TEST(ValidatedFieldRule, LinePrecedence) {
  using L = ValidatedFieldLine;
  EXPECT_EQ(validatedFieldLine(true, true, true, true, true), L::error);
  EXPECT_EQ(validatedFieldLine(false, true, true, true, true), L::counter);
  EXPECT_EQ(validatedFieldLine(false, true, false, true, true), L::help);
  EXPECT_EQ(validatedFieldLine(false, false, true, true, false), L::nothing);
}

TEST(LengthLimitTexts, CounterAndNoticeInEnglish) {
  EXPECT_EQ(CharCountBadge::counterText(0, 1000), "0/1000");
  EXPECT_EQ(CharCountBadge::counterText(12, 255), "12/255");
  EXPECT_FALSE(CharCountBadge::atLimit(254, 255));
  EXPECT_TRUE(CharCountBadge::atLimit(255, 255));
  EXPECT_TRUE(CharCountBadge::atLimit(300, 255));
  EXPECT_EQ(ClipNoticeLabel::noticeText(1000, QLocale(QLocale::English, QLocale::UnitedStates)),
            "Trimmed to the 1,000-character limit");
}

TEST(SmallRules, CaptionsAndHandleWidths) {
  EXPECT_EQ(SectionHeader::captionText(QStringLiteral("Straße details")), QStringLiteral("STRASSE DETAILS"));
  EXPECT_DOUBLE_EQ(resizedWidth(180, 50, 1, 100, 200), 200);
  EXPECT_DOUBLE_EQ(resizedWidth(200, -10, 1, 100, 200), 190);
  EXPECT_DOUBLE_EQ(resizedWidth(300, -30, -1, 100, 500), 330);
  EXPECT_DOUBLE_EQ(resizedWidth(100, -5, 1, 100, 200), 100);
}

}  // namespace
}  // namespace Wendrift
