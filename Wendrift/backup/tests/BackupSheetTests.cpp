#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>

#include <nlohmann/json.hpp>

#include <WendriftAI/ChatEngine.h>
#include <WendriftTest/Screenshots.h>

#include "backup/views/BackupSheet.h"
#include "ui/PaintedButton.h"
#include "backup/BackupService.h"
#include "model/tests/ModelTestSupport.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::ModelTest {
namespace {

class BackupSheets : public ModelFixture {
 protected:
  void SetUp() override {
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    ThemeHolder::shared().fontScale.set(1.0);
    makeModel();
    Profile work = profile("work");
    work.name = "Work";
    Profile home = profile("home");
    home.name = "Home";
    layOut({work, home}, {{"work", {tab("t1", TabKind::notebook), tab("t2"), tab("s", TabKind::settings)}}}, "work",
           {{"work", "t1"}});
    model->chatEngine().newChat("t1");
  }
  std::unique_ptr<QWidget> stage(QWidget* view) {
    auto holder = std::make_unique<QWidget>();
    holder->setAttribute(Qt::WA_DontShowOnScreen);
    QPalette p = holder->palette();
    p.setColor(QPalette::Window, pal().windowBg);
    holder->setPalette(p);
    holder->setAutoFillBackground(true);
    view->setParent(holder.get());
    view->setGeometry(QRect(0, 0, 640, 520));
    holder->resize(640, 520);
    holder->show();
    QApplication::processEvents();
    return holder;
  }
  void shoot(QWidget& holder, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(WendriftTest::saveScreenshot(holder, name)) << name.toStdString();
  }
  BackupSheetMode importMode(const nlohmann::json& profiles) {
    const QByteArray bytes = QByteArray::fromStdString(nlohmann::json{{"formatVersion", 3}, {"profiles", profiles}}.dump());
    return BackupSheetMode{BackupSheetMode::ImportFile{bytes, model->service<BackupService>().backupPreview(bytes)}};
  }
  int closed = 0;
};

TEST(BackupSheetTexts, CountsAndProgress) {
  BackupSheet::ProfileRow row{"0", "P", 1, 2, false, true};
  EXPECT_EQ(BackupSheet::countsText(row, false), QString::fromUtf8("· 1 document"));
  row.documentCount = 3;
  EXPECT_EQ(BackupSheet::countsText(row, true), QString::fromUtf8("· 3 documents · 2 chats"));
  row.chatCount = 0;
  EXPECT_EQ(BackupSheet::countsText(row, true), QString::fromUtf8("· 3 documents"));
  EXPECT_EQ(BackupSheet::progressText(0, 0), "0 of 0 documents");
  EXPECT_EQ(BackupSheet::progressText(0, 1), "0 of 1 document");
  EXPECT_EQ(BackupSheet::progressText(3, 10), "3 of 10 documents");
}

TEST_F(BackupSheets, ExportRowsCountDocumentsAndChatsAndTheButtonFollowsTheSelection) {
  auto* sheet = new BackupSheet(*model, BackupSheetMode{}, [this] { ++closed; });
  auto holder = stage(sheet);
  ASSERT_EQ(sheet->rows().size(), 2u);
  EXPECT_EQ(sheet->rows()[0].documentCount, 2);
  EXPECT_EQ(sheet->rows()[0].chatCount, 1);
  EXPECT_FALSE(sheet->includeChats());
  sheet->toggleChats();
  shoot(*holder, "backup-sheet-export");
  sheet->toggleRow(0);
  sheet->toggleRow(1);
  EXPECT_FALSE(sheet->primaryButton()->isEnabled());
  sheet->cancelOrClose();
  EXPECT_EQ(closed, 1);
}

TEST_F(BackupSheets, ImportRunsWithProgressClosesOnSuccessAndShowsAFailure) {
  using nlohmann::json;
  const json cell = {{"kind", "sql"}, {"source", "select 1"}, {"ordinal", 1}, {"displayMode", "visible"}};
  const json tabRecord = {{"kind", "query"}, {"title", "Q"}, {"assistantOpen", false}, {"setupSQL", ""},
                          {"cells", json::array({cell})}};
  auto* sheet = new BackupSheet(*model, importMode(json::array({{{"name", "Work"}, {"accentHex", 1}, {"tabs", json::array({tabRecord})}},
                                                                {{"name", "Other"}, {"accentHex", 2}, {"tabs", json::array()}}})),
                                [this] { ++closed; });
  auto holder = stage(sheet);
  ASSERT_EQ(sheet->rows().size(), 2u);
  EXPECT_TRUE(sheet->rows()[0].nameExistsLocally);
  EXPECT_FALSE(sheet->includeChats());
  shoot(*holder, "backup-sheet-import");
  sheet->start();
  EXPECT_TRUE(sheet->working());
  shoot(*holder, "backup-sheet-import-in-progress");
  ASSERT_TRUE(executor.runUntil([&] { return !sheet->working(); }));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(model->profiles->size(), 4);

  const std::string tooLong(300, 't');
  json bad = tabRecord;
  bad["title"] = tooLong;
  auto* failing = new BackupSheet(*model, importMode(json::array({{{"name", "Bad"}, {"accentHex", 1}, {"tabs", json::array({bad})}}})),
                                  [this] { ++closed; });
  auto second = stage(failing);
  failing->start();
  ASSERT_TRUE(executor.runUntil([&] { return !failing->working(); }));
  ASSERT_TRUE(failing->error());
  EXPECT_TRUE(failing->error()->contains("is longer than 256 characters")) << failing->error()->toStdString();
  EXPECT_EQ(closed, 1);
  shoot(*second, "backup-sheet-import-failed");


  // An empty file offers nothing to import.
  auto* empty = new BackupSheet(*model, importMode(json::array()), [] {});
  auto third = stage(empty);
  EXPECT_FALSE(empty->primaryButton()->isEnabled());
}

}  // namespace
}  // namespace Wendrift::ModelTest
