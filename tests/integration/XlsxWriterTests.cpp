#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "WendriftTest/TestEnvironment.h"

namespace {

// Lists the archive's members with unzip, the way any zip reader would see the workbook.
std::string listArchive(const std::string& file) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("unzip -Z1 '" + file + "'").c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

TEST(XlsxWriter, WritesAWorkbookInConstantMemoryMode) {
  const auto dir = WendriftTest::makeTempDir("xlsx");
  const std::string file = (dir / "export.xlsx").string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  const std::string tmpdir = dir.string();
  options.tmpdir = const_cast<char*>(tmpdir.c_str());
  lxw_workbook* workbook = workbook_new_opt(file.c_str(), &options);
  ASSERT_NE(workbook, nullptr);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Result 1");
  worksheet_write_string(sheet, 0, 0, "id", nullptr);
  worksheet_write_string(sheet, 0, 1, "name", nullptr);
  // Constant-memory mode only accepts rows in order; write a few thousand to flush rows.
  for (lxw_row_t row = 1; row <= 5000; ++row) {
    worksheet_write_number(sheet, row, 0, row, nullptr);
    worksheet_write_string(sheet, row, 1, ("name " + std::to_string(row)).c_str(), nullptr);
  }
  ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);
  const std::string members = listArchive(file);
  EXPECT_NE(members.find("xl/workbook.xml"), std::string::npos) << members;
  EXPECT_NE(members.find("xl/worksheets/sheet1.xml"), std::string::npos) << members;
}

}  // namespace
