#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <WendriftTest/Screenshots.h>

#include "ExportTestSupport.h"
#include "export/ExportService.h"
#include "export/views/ExportLimitModal.h"
#include "export/views/ExportResultsButton.h"
#include "export/views/ExportSheet.h"
#include "ui/PaintedButton.h"
#include "ui/MessageAlertModal.h"
#include "ui/ModalScaffold.h"
#include "ui/PlainInputField.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::ModelTest {
namespace {

// The views over a tab with three results, each shown on a window-sized stage.
class ExportViews : public ExportJobs {
 protected:
  void SetUp() override {
    ExportJobs::SetUp();
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    ThemeHolder::shared().fontScale.set(1.0);
    a = addResult("a", "SELECT i FROM range(1200) t(i)", 1200, 4);
    b = addResult("b", "SELECT 1 AS i", 5000000, 12);
    c = addResult("c", "SELECT 2 AS i", 1);
  }
  // The sheet on a stage as the root view's modal layer shows it.
  std::unique_ptr<QWidget> stage(QWidget* view, QSize size = {760, 620}) {
    auto holder = std::make_unique<QWidget>();
    holder->setAttribute(Qt::WA_DontShowOnScreen);
    QPalette p = holder->palette();
    p.setColor(QPalette::Window, pal().windowBg);
    holder->setPalette(p);
    holder->setAutoFillBackground(true);
    view->setParent(holder.get());
    view->setGeometry(QRect(QPoint(), size));
    holder->resize(size);
    holder->show();
    QApplication::processEvents();
    return holder;
  }
  void shoot(QWidget& holder, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(WendriftTest::saveScreenshot(holder, name)) << name.toStdString();
  }
  ExportableResult a, b, c;
  int closed = 0;
};

TEST_F(ExportViews, TheFormFollowsFormatLayoutAndNames) {
  auto* sheet = new ExportSheet(*model, kExportTab, [this] { ++closed; });
  auto holder = stage(sheet);
  ASSERT_EQ(sheet->items().size(), 3u);
  EXPECT_TRUE(std::all_of(sheet->items().cbegin(), sheet->items().cend(), [](const auto& i) { return i.included; }));
  EXPECT_EQ(sheet->items()[0].name, "Sales_Team_Q3_review_prod-db_Query1");
  EXPECT_EQ(sheet->format(), ExportFormat::csv);
  EXPECT_EQ(sheet->listHeaderText(), "Results & file names");
  EXPECT_EQ(sheet->countLabel()->text(), "3 of 3 selected");
  EXPECT_TRUE(sheet->extensionLabel(0)->isVisible());
  EXPECT_EQ(sheet->extensionLabel(0)->text(), ".csv");
  // A result's counts are exact: compact, without the tilde of an estimate.
  QStringList sizes;
  for (const QLabel* label : sheet->findChildren<QLabel*>())
    if (label->text().contains(QStringLiteral(" rows \u00b7 "))) sizes << label->text();
  ASSERT_EQ(sizes.size(), 3);
  for (const QString& text : sizes) EXPECT_FALSE(text.contains(u'~')) << text.toStdString();
  shoot(*holder, "export-sheet-csv");

  QTest::mouseClick(sheet->formatCard(ExportFormat::xlsx), Qt::LeftButton);
  EXPECT_TRUE(sheet->layoutPill(ExcelLayout::oneWorkbook)->isVisible());
  EXPECT_EQ(sheet->listHeaderText(), "Results & sheet names");
  EXPECT_FALSE(sheet->extensionLabel(0)->isVisible());
  // The card grows with the layout row: every result stays in view without scrolling.
  QApplication::processEvents();
  EXPECT_EQ(sheet->findChild<ModalScaffold*>()->scrollArea()->verticalScrollBar()->maximum(), 0);
  shoot(*holder, "export-sheet-one-workbook");
  QTest::mouseClick(sheet->layoutPill(ExcelLayout::separateFiles), Qt::LeftButton);
  EXPECT_EQ(sheet->extensionLabel(0)->text(), ".xlsx");
  EXPECT_EQ(sheet->listHeaderText(), "Results & file names");
  shoot(*holder, "export-sheet-separate-files");
  QTest::mouseClick(sheet->formatCard(ExportFormat::csv), Qt::LeftButton);
  EXPECT_FALSE(sheet->layoutPill(ExcelLayout::oneWorkbook)->isVisible());
  QTest::mouseClick(sheet->formatCard(ExportFormat::xlsx), Qt::LeftButton);
  EXPECT_EQ(sheet->layout(), ExcelLayout::separateFiles) << "the hidden layout keeps its value";

  // A blank name on a selected result disables the export, with the reason.
  sheet->nameField(1)->selectAll();
  QTest::keyClicks(sheet->nameField(1), "   ");
  EXPECT_EQ(sheet->items()[1].name, "   ");
  EXPECT_FALSE(sheet->exportButton()->isEnabled());
  EXPECT_EQ(sheet->exportButton()->toolTip(), "Every selected result needs a file name");
  shoot(*holder, "export-sheet-blank-name");
  QTest::mouseClick(sheet->selectionBox(1), Qt::LeftButton);
  EXPECT_TRUE(sheet->exportButton()->isEnabled()) << "an unselected blank name does not count";
  EXPECT_EQ(sheet->countLabel()->text(), "2 of 3 selected");
  QTest::mouseClick(sheet->selectNoneButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->countLabel()->text(), "0 of 3 selected");
  EXPECT_FALSE(sheet->exportButton()->isEnabled());
  QTest::mouseClick(sheet->selectAllButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->countLabel()->text(), "3 of 3 selected");

  // A 300-character paste keeps 256; surrounding spaces reach the model as typed.
  QApplication::clipboard()->setText(QString(300, 'x'));
  sheet->nameField(2)->selectAll();
  sheet->nameField(2)->paste();
  EXPECT_EQ(sheet->items()[2].name.size(), 256);
  shoot(*holder, "export-sheet-long-name");
}

TEST_F(ExportViews, AStartedExportShowsItsProgressAndCancelCloses) {
  auto* sheet = new ExportSheet(*model, kExportTab, [this] { ++closed; });
  auto holder = stage(sheet);
  // A dismissed panel leaves the form as it was.
  Prompter::answerNextChooseFolder(std::nullopt);
  QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
  executor.runUntilIdle();
  EXPECT_FALSE(sheet->activeJobID());
  EXPECT_EQ(sheet->items()[0].name, "Sales_Team_Q3_review_prod-db_Query1");

  holdChain();
  Prompter::answerNextChooseFolder(folder);
  QTest::mouseClick(sheet->exportButton(), Qt::LeftButton);
  executor.runUntilIdle();
  ASSERT_TRUE(sheet->activeJobID());
  EXPECT_TRUE(sheet->progressBar()->isVisible());
  EXPECT_EQ(sheet->progressBar()->maximum(), 0) << "indeterminate until a report";
  EXPECT_EQ(sheet->progressTitle()->text(), "Exporting…");
  model->service<ExportService>().runningExportByTab.modify([](auto& running) {
    running[kExportTab].rowsDone = 2500000;
    running[kExportTab].filesDone = 1;
  });
  EXPECT_EQ(sheet->progressBar()->value(), 499);
  shoot(*holder, "export-sheet-progress");

  // The button shows the spinner meanwhile, and is enabled.
  ExportResultsButton button(*model, kExportTab);
  EXPECT_TRUE(button.showsSpinner());
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.toolTip(), "Export in progress — click to view");

  QTest::mouseClick(sheet->cancelRunningButton(), Qt::LeftButton);
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(model->service<ExportService>().runningExportByTab->value(kExportTab).cancelling);
  // Reopened while cancelling: the progress, and a disabled Cancel.
  auto* reopened = new ExportSheet(*model, kExportTab, [this] { ++closed; });
  auto holder2 = stage(reopened);
  EXPECT_EQ(reopened->progressTitle()->text(), "Cancelling export…");
  EXPECT_FALSE(reopened->cancelRunningButton()->isEnabled());
  shoot(*holder2, "export-sheet-cancelling");
  // The job ends: the open sheet closes itself.
  releaseChain();
  ASSERT_TRUE(executor.runUntil([&] { return service().exportJobs().isEmpty(); }, std::chrono::seconds(60)));
  QApplication::processEvents();
  executor.runUntilIdle();
  EXPECT_EQ(closed, 3);
  EXPECT_FALSE(button.showsSpinner());
}

TEST_F(ExportViews, TheButtonsThreeLooks) {
  QWidget row;
  row.setAttribute(Qt::WA_DontShowOnScreen);
  auto* withResults = new ExportResultsButton(*model, kExportTab, &row);
  auto* without = new ExportResultsButton(*model, "no-results", &row);
  without->move(30, 0);
  row.resize(60, 26);
  row.show();
  EXPECT_TRUE(withResults->isEnabled());
  EXPECT_EQ(withResults->toolTip(), "Export results as CSV or Excel…");
  EXPECT_FALSE(without->isEnabled());
  EXPECT_EQ(without->toolTip(), "Export results as CSV or Excel…");
  QTest::mouseClick(withResults, Qt::LeftButton);
  EXPECT_EQ(model->service<ExportService>().exportSheetTabID.get(), kExportTab);
  EXPECT_TRUE(WendriftTest::saveScreenshot(row, "export-button-idle-and-blocked"));
  model->service<ExportService>().runningExportByTab.modify([](auto& running) { running.insert(kExportTab, ExportRunState{"j"}); });
  EXPECT_TRUE(withResults->showsSpinner());
  EXPECT_TRUE(WendriftTest::saveScreenshot(row, "export-button-exporting"));
  model->service<ExportService>().runningExportByTab.modify([](auto& running) { running.clear(); });
}

TEST_F(ExportViews, TheLimitModalCountsTheResults) {
  struct Case {
    const char* name;
    QLocale locale;
    int items;
    QString title;
    QString message;
  };
  const Case cases[] = {
      {"one", QLocale(QLocale::English, QLocale::UnitedStates), 1, "This result is too large for Excel",
       "An Excel sheet holds at most 1,048,576 rows and 16,384 columns. Export it as CSV instead — CSV has no size limit."},
      {"two", QLocale(QLocale::English, QLocale::UnitedStates), 2, "2 results are too large for Excel",
       "An Excel sheet holds at most 1,048,576 rows and 16,384 columns. Export them as CSV instead — CSV has no size limit."},
      {"german", QLocale(QLocale::German, QLocale::Germany), 2, "2 results are too large for Excel",
       "An Excel sheet holds at most 1.048.576 rows and 16.384 columns. Export them as CSV instead — CSV has no size limit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLocale::setDefault(c.locale);
    QList<ExportLimitItem> items;
    for (int i = 0; i < c.items; ++i) items.append({QString("Query %1").arg(i + 1), "1,048,576 rows"});
    int ok = 0;
    std::unique_ptr<MessageAlertModal> modal(ExportLimitModal::make(items, [&] { ++ok; }));
    modal->setAttribute(Qt::WA_DontShowOnScreen);
    modal->show();
    EXPECT_EQ(modal->messageLabel()->text(), c.title);
    EXPECT_EQ(modal->detailLabel()->text(), c.message);
    QTest::keyClick(modal.get(), Qt::Key_Return);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(WendriftTest::saveScreenshot(*modal, QStringLiteral("export-limit-") + c.name));
  }
}

}  // namespace
}  // namespace Wendrift::ModelTest
