#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <WendriftKit/TimeZoneRules.h>

#include "parameters/views/CalendarView.h"
#include "parameters/views/DateRangeField.h"
#include "parameters/views/DateTimeField.h"
#include "parameters/views/PickerParts.h"
#include "parameters/QuickRange.h"
#include "parameters/TimeZoneCatalog.h"
#include "parameters/views/TimeZonePickerPopup.h"
#include "ui/AnchoredPopupController.h"
#include "ui/PopupAnchor.h"
#include "ui/tests/KitTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;

// The kit's fixture with the wall clock at a chosen UTC moment.
class PickerFixture : public KitTest::KitFixture {
 protected:
  void setNow(const QDateTime& utc) {
    clock.setWallTime(WendriftKit::Clock::WallTime(std::chrono::milliseconds(utc.toMSecsSinceEpoch())));
  }
  static QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
  }
};

QTimeZone zone(const char* id) { return WendriftKit::resolveTimeZone(QString::fromLatin1(id)); }

TEST_F(PickerFixture, CalendarMovesMarksAndReportsDays) {
  setNow(utc(2025, 3, 20, 15));
  QList<QDateTime> picked;
  const QTimeZone ny = zone("America/New_York");
  const QDateTime selected = WendriftKit::instantOfWallTime({QDate(2025, 3, 5), QTime(14, 7, 9)}, ny);
  CalendarView view(selected, ny, [&](const QDateTime& m) { picked.append(m); });
  view.show();
  EXPECT_EQ(view.title(), "March 2025");
  EXPECT_TRUE(view.isSelectedDay(QDate(2025, 3, 5)));
  EXPECT_TRUE(view.isToday(QDate(2025, 3, 20)));
  ASSERT_TRUE(view.dayButton(QDate(2025, 3, 31)));
  EXPECT_FALSE(view.dayButton(QDate(2025, 4, 1)));  // neighbouring months are blanks

  // Navigation: the selected day keeps its mark across months.
  view.navigationButtons()[2]->click();
  EXPECT_EQ(view.title(), "April 2025");
  view.navigationButtons()[1]->click();
  view.navigationButtons()[0]->click();
  EXPECT_EQ(view.title(), "March 2024");
  view.navigationButtons()[3]->click();
  EXPECT_TRUE(view.isSelectedDay(QDate(2025, 3, 5)));

  view.dayButton(QDate(2025, 3, 12))->click();
  ASSERT_EQ(picked.size(), 1);
  EXPECT_EQ(picked[0], WendriftKit::instantOfWallTime({QDate(2025, 3, 12), QTime(0, 0)}, ny));
  // "Today" reports the current moment with its time of day, and shows its month.
  view.navigationButtons()[3]->click();
  view.todayButton()->click();
  ASSERT_EQ(picked.size(), 2);
  EXPECT_EQ(picked[1], utc(2025, 3, 20, 15));
  EXPECT_EQ(view.title(), "March 2025");

  // A moment near midnight falls on its day in the calendar's zone.
  CalendarView paris(utc(2025, 3, 5, 23, 30), zone("Europe/Paris"), {});
  EXPECT_TRUE(paris.isSelectedDay(QDate(2025, 3, 6)));
}

TEST_F(PickerFixture, DateTimeEntryCompletesOnReturnAndFocusLossAndMarksBadText) {
  QString value;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new DateTimeField(Binding<QString>::to(value), 28, 7, zone("UTC"));
  auto* other = new QLineEdit;
  layout->addWidget(field);
  layout->addWidget(other);
  ASSERT_TRUE(KitTest::showActive(window));
  DateInputRow* row = field->row();
  EXPECT_FALSE(row->isInvalid());
  QTest::keyClick(row->entry(), Qt::Key_Return);
  EXPECT_EQ(value, "");

  QTest::keyClicks(row->entry(), "2025-03-05");
  EXPECT_EQ(value, "2025-03-05");  // every keystroke reaches the value
  QTest::keyClick(row->entry(), Qt::Key_Return);
  EXPECT_EQ(value, "2025-03-05 00:00:00");
  EXPECT_EQ(row->entry()->text(), "2025-03-05 00:00:00");

  row->entry()->clear();
  row->entry()->setFocus();
  QTest::keyClicks(row->entry(), "2025-03-05 14:07");
  other->setFocus();
  EXPECT_EQ(value, "2025-03-05 14:07:00");

  row->entry()->setFocus();
  row->entry()->selectAll();
  QTest::keyClicks(row->entry(), "05/03/2025");
  EXPECT_TRUE(row->isInvalid());
  QTest::keyClick(row->entry(), Qt::Key_Return);
  other->setFocus();
  EXPECT_EQ(value, "05/03/2025");
}

TEST_F(PickerFixture, DateTimePopupLoadsPicksAndApplies) {
  setNow(utc(2025, 6, 1, 12));
  QString value = QStringLiteral("2025-03-05 14:07:09");
  int applied = 0;
  const QTimeZone ny = zone("America/New_York");
  DateTimePopup popup(Binding<QString>::to(value), ny, [&] { ++applied; });
  popup.show();
  EXPECT_EQ(popup.timeText(), "14:07:09");
  EXPECT_EQ(popup.calendar()->title(), "March 2025");
  EXPECT_TRUE(popup.calendar()->isSelectedDay(QDate(2025, 3, 5)));
  // The note gives the offset now (summer time), not that of the picked day.
  ASSERT_TRUE(popup.zoneNote());
  EXPECT_EQ(popup.zoneNote()->text(), "Times in America/New_York · UTC-04:00");

  popup.calendar()->dayButton(QDate(2025, 3, 12))->click();
  EXPECT_EQ(value, "2025-03-05 14:07:09");  // picking a day writes nothing
  popup.timeEntry()->selectAll();
  QTest::keyClicks(popup.timeEntry(), "7:5x:12345678");
  EXPECT_EQ(popup.timeText(), "7:5:1234");  // digits and colons, eight at most
  popup.timeEntry()->selectAll();
  QTest::keyClicks(popup.timeEntry(), "7:5");
  popup.applyButton()->click();
  EXPECT_EQ(value, "2025-03-12 07:05:00");
  EXPECT_EQ(applied, 1);

  // Unreadable values open on today at midnight; UTC has no note.
  for (const char* bad : {"", "2025-13-01", "2025-03-05 14:07"}) {
    SCOPED_TRACE(bad);
    QString text = QString::fromLatin1(bad);
    DateTimePopup fresh(Binding<QString>::to(text), zone("UTC"), {});
    fresh.show();
    EXPECT_EQ(fresh.timeText(), "00:00:00");
    EXPECT_EQ(fresh.calendar()->title(), "June 2025");
    EXPECT_TRUE(fresh.calendar()->isSelectedDay(QDate(2025, 6, 1)));
    EXPECT_EQ(fresh.zoneNote(), nullptr);
  }
}

TEST_F(PickerFixture, DateTimeFieldOpensItsPopupAndShowsWhatApplyWrote) {
  setNow(utc(2025, 6, 1, 12));
  QString value = QStringLiteral("2025-03-05 14:07:09");
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new DateTimeField(Binding<QString>::to(value), 28, 7, zone("Europe/Berlin"));
  layout->addWidget(field);
  window.resize(300, 60);
  ASSERT_TRUE(KitTest::showActive(window));
  field->row()->calendarButton()->click();
  executor.runUntilIdle();
  ASSERT_TRUE(field->row()->popupAnchor()->controller().isOpen());
  field->row()->calendarButton()->click();  // its action only ever opens
  executor.runUntilIdle();
  ASSERT_TRUE(field->popup());
  field->popup()->calendar()->dayButton(QDate(2025, 3, 9))->click();
  field->popup()->applyButton()->click();
  executor.runUntilIdle();
  EXPECT_EQ(value, "2025-03-09 14:07:09");
  EXPECT_EQ(field->row()->entry()->text(), value);
  EXPECT_FALSE(field->row()->open.get());
  EXPECT_FALSE(field->row()->popupAnchor()->controller().isOpen());
}

TEST_F(PickerFixture, ZonePickerSearchesMarksAndPicks) {
  QStringList picks;
  TimeZonePickerPopup picker(QString(), [&](const QString& id) { picks.append(id); });
  picker.resize(300, 340);
  ASSERT_TRUE(KitTest::showActive(picker));
  executor.runUntilIdle();
  EXPECT_TRUE(picker.searchRow()->entry()->hasFocus());
  // Only the first rows are built; the UTC row is marked for an empty setting.
  ASSERT_LT(picker.rows().size(), picker.matchCount());
  EXPECT_EQ(picker.rows()[0]->content().title, "UTC");
  EXPECT_TRUE(picker.rows()[0]->marked());
  EXPECT_EQ(picker.rows()[0]->content().trailing(), "UTC+00:00");
  EXPECT_FALSE(picker.rows()[1]->marked());

  QTest::keyClicks(picker.searchRow()->entry(), "new york");
  ASSERT_EQ(picker.rows().size(), 1);
  EXPECT_EQ(picker.rows()[0]->content().title, "America/New York");
  EXPECT_EQ(picker.rows()[0]->content().subtitle, "America");
  picker.rows()[0]->click();
  EXPECT_EQ(picks, QStringList{"America/New_York"});

  picker.searchRow()->entry()->setText("   ");
  EXPECT_TRUE(picker.searchRow()->clearButton()->isVisible());
  EXPECT_EQ(picker.matchCount(), TimeZoneCatalog::all().size());
  picker.searchRow()->clearButton()->click();
  EXPECT_EQ(picker.searchRow()->entry()->text(), "");
  EXPECT_FALSE(picker.searchRow()->clearButton()->isVisible());

  TimeZonePickerPopup local(QStringLiteral("local"), {});
  EXPECT_TRUE(local.rows()[1]->marked());
  EXPECT_FALSE(local.rows()[0]->marked());
}

TEST_F(PickerFixture, RangePopupStartsFromTheValueInForceAndWritesTwoTexts) {
  // 14:37:21 on 15 May 2024 in Paris.
  setNow(utc(2024, 5, 15, 12, 37, 21));
  QList<QString> value{"now-1d/d", "now-1d/d"};
  int applied = 0;
  DateRangePopup popup(Binding<QList<QString>>::to(value), zone("Europe/Paris"), [&] { ++applied; });
  popup.show();
  EXPECT_EQ(popup.from(), "2024-05-14 00:00:00");
  EXPECT_EQ(popup.to(), "2024-05-14 23:59:59");
  EXPECT_EQ(popup.fromField()->row()->entry()->text(), "2024-05-14 00:00:00");
  EXPECT_EQ(popup.caption()->text(), "Times in Europe/Paris · UTC+02:00");
  EXPECT_FALSE(popup.orderMessage()->isVisible());
  ASSERT_TRUE(popup.applyButton()->isEnabled());
  EXPECT_TRUE(popup.quickRows()[16]->marked());  // "Yesterday"

  popup.setFrom("2024-05-15 00:00:00");
  EXPECT_TRUE(popup.orderMessage()->isVisible());
  EXPECT_FALSE(popup.applyButton()->isEnabled());
  popup.applyAbsolute();
  EXPECT_EQ(applied, 0);
  popup.setFrom("2024-13-01");
  EXPECT_FALSE(popup.orderMessage()->isVisible());  // no date, no order message
  EXPECT_FALSE(popup.applyButton()->isEnabled());
  popup.setFrom("2024-05-14");
  popup.applyButton()->click();
  EXPECT_EQ(value, (QList<QString>{"2024-05-14", "2024-05-14 23:59:59"}));
  EXPECT_EQ(applied, 1);

  // A quick range replaces a longer list with its two expressions.
  value = {"a", "b", "c"};
  QTest::keyClicks(popup.searchRow()->entry(), "previous m");
  ASSERT_EQ(popup.quickRows().size(), 1);
  popup.quickRows()[0]->click();
  EXPECT_EQ(value, (QList<QString>{"now-1M/M", "now-1M/M"}));
  EXPECT_EQ(applied, 2);

  QList<QString> empty;
  DateRangePopup utcPopup(Binding<QList<QString>>::to(empty), zone("GMT"), {});
  utcPopup.show();
  EXPECT_EQ(utcPopup.caption()->text(), "Times in UTC");
  EXPECT_EQ(utcPopup.from(), "2024-05-15 06:37:21");
  EXPECT_EQ(utcPopup.to(), "2024-05-15 12:37:21");
  DateRangePopup kolkata(Binding<QList<QString>>::to(empty), zone("Asia/Kolkata"), {});
  EXPECT_EQ(kolkata.caption()->text(), "Times in Asia/Kolkata · UTC+05:30");
}

TEST_F(PickerFixture, RangeFieldShowsTheStoredTextsAndEscapeKeepsTheValue) {
  setNow(utc(2024, 5, 15, 12));
  QList<QString> value;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new DateRangeField(Binding<QList<QString>>::to(value), 28, 7, zone("UTC"));
  layout->addWidget(field);
  window.resize(360, 60);
  ASSERT_TRUE(KitTest::showActive(window));
  EXPECT_EQ(field->fromText(), "now-6h");
  EXPECT_EQ(field->toText(), "now");
  QTest::mouseClick(field, Qt::LeftButton);
  executor.runUntilIdle();
  ASSERT_TRUE(field->popupAnchor()->controller().isOpen());
  ASSERT_TRUE(field->popup());
  field->popup()->setFrom("2024-05-01 00:00:00");
  QTest::keyClick(field->popup()->fromField()->row()->entry(), Qt::Key_Escape);
  executor.runUntilIdle();
  EXPECT_FALSE(field->open.get());
  EXPECT_TRUE(value.isEmpty());

  QTest::mouseClick(field, Qt::LeftButton);
  executor.runUntilIdle();
  ASSERT_TRUE(field->popup());
  field->popup()->quickRows()[9]->click();  // "Last 7 days"
  executor.runUntilIdle();
  EXPECT_EQ(value, (QList<QString>{"now-7d", "now"}));
  EXPECT_EQ(field->fromText(), "now-7d");
  EXPECT_FALSE(field->open.get());
}

TEST_F(PickerFixture, ScreenshotsOfThePickers) {
  setNow(utc(2025, 3, 20, 15));
  const QTimeZone berlin = zone("Europe/Berlin");
  QString day = QStringLiteral("2025-03-05 14:07:09");
  DateTimePopup popup(Binding<QString>::to(day), berlin, {});
  popup.setFixedWidth(260);
  KitTest::shootInEveryPalette(popup, "parameters-datetime-popup");

  QWidget fields;
  auto* column = new QVBoxLayout(&fields);
  QString good = QStringLiteral("2025-03-05 14:07:09"), bad = QStringLiteral("05/03/2025"), none;
  column->addWidget(new DateTimeField(Binding<QString>::to(good), 28, 7, berlin));
  column->addWidget(new DateTimeField(Binding<QString>::to(bad), 28, 7, berlin));
  column->addWidget(new DateTimeField(Binding<QString>::to(none), 28, 7, berlin));
  QList<QString> range{"now-7d", "now"}, emptyRange;
  column->addWidget(new DateRangeField(Binding<QList<QString>>::to(range), 28, 7, berlin));
  column->addWidget(new DateRangeField(Binding<QList<QString>>::to(emptyRange), 28, 7, berlin));
  fields.setFixedWidth(320);
  KitTest::shootInEveryPalette(fields, "parameters-date-fields");

  TimeZonePickerPopup picker(QStringLiteral("Europe/Berlin"), {});
  picker.setFixedWidth(300);
  KitTest::shootInEveryPalette(picker, "parameters-zone-picker", {}, [&] { picker.setSearch("europe/b"); });

  QList<QString> yesterday{"now-1d/d", "now-1d/d"};
  DateRangePopup rangePopup(Binding<QList<QString>>::to(yesterday), berlin, {});
  KitTest::shootInEveryPalette(rangePopup, "parameters-range-popup");
}

}  // namespace
}  // namespace Wendrift
