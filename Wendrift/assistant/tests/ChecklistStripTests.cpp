#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "assistant/views/ChecklistStrip.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using WendriftAI::ChecklistItem;

QList<ChecklistItem> plan(std::initializer_list<std::pair<const char*, bool>> items) {
  QList<ChecklistItem> out;
  int n = 0;
  for (const auto& [text, done] : items) out.append({QStringLiteral("i%1").arg(n++), QString::fromUtf8(text), done});
  return out;
}

TEST(ChecklistStrip, CountsFoldsAndKeepsItsFoldAcrossNewItems) {
  EXPECT_EQ(ChecklistStrip::progressText({}), "0/0");
  EXPECT_EQ(ChecklistStrip::progressText(plan({{"a", false}, {"b", false}})), "0/2");
  EXPECT_EQ(ChecklistStrip::progressText(plan({{"a", true}, {"b", true}, {"c", true}})), "3/3");
  EXPECT_EQ(ChecklistStrip::progressText(plan({{"a", true}, {"b", false}, {"c", true}, {"d", false}, {"e", false}})), "2/5");

  ChecklistStrip strip;
  strip.resize(372, 200);
  strip.setItems(plan({{"Read the schema", true}, {"Count orders by month", false}}));
  strip.show();
  EXPECT_TRUE(strip.isExpanded());
  QTest::mouseClick(strip.header(), Qt::LeftButton, {}, QPoint(150, 5));
  EXPECT_FALSE(strip.isExpanded());
  const int folded = strip.sizeHint().height();
  strip.setItems(plan({{"Read the schema", true}, {"Count orders by month", false}, {"Chart it", false}}));
  EXPECT_FALSE(strip.isExpanded());
  EXPECT_EQ(strip.sizeHint().height(), folded);
  QTest::mouseClick(strip.header(), Qt::LeftButton, {}, QPoint(strip.header()->width() - 2, 5));  // the chevron
  EXPECT_TRUE(strip.isExpanded());
  EXPECT_GT(strip.sizeHint().height(), folded);
  strip.hide();
}

TEST(ChecklistStrip, Screenshots) {
  ChecklistStrip strip;
  strip.setItems(plan({{"Read the orders and customers tables", true},
                       {"Total revenue by region and month, excluding refunds and test accounts created before the "
                        "migration",
                        false},
                       {"Chart the totals", false}}));
  KitTest::shootInEveryPalette(strip, "checklist-strip", QSize(372, strip.heightForWidth(372) > 0 ? strip.heightForWidth(372) : strip.sizeHint().height()));
  strip.setExpanded(false);
  KitTest::shootInEveryPalette(strip, "checklist-strip-folded", QSize(372, strip.sizeHint().height()));
}

}  // namespace
}  // namespace Wendrift
