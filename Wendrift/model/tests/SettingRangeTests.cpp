// The one range of each setting the settings page shows: what a reopened store file restores,
// what the setters keep, and that a chosen "No limit" survives a relaunch.

#include "ModelTestSupport.h"
#include "model/AppearanceService.h"
#include "schema/service/SchemaRefreshService.h"

namespace Wendrift::ModelTest {
namespace {

constexpr std::int64_t kSettingGiB = 1073741824LL;

class SettingRanges : public ModelFixture {
 protected:
  // The model's value of `key` after a launch from a store whose meta holds only that text.
  std::int64_t restored(const QString& key, const QString& text) {
    std::filesystem::remove(dir / "wendrift.sqlite");
    seed([&](SQLite::Database& db) {
      Store::writeProfiles(db, {profile("p")}, {});
      Store::writeMetaEntries(db, {{key, text}});
    });
    model.reset();
    executor.runUntilIdle();
    AppModel& m = makeModel(std::make_unique<Store>(storePath()));
    const SettingsService& s = m.settingsService();
    const std::map<QString, std::function<std::int64_t()>> read{
        {"connectTimeout", [&] { return s.connectTimeout.get(); }},
        {"healthCheckInterval", [&] { return s.healthCheckInterval.get(); }},
        {"schemaRefreshInterval", [&] { return s.schemaRefreshInterval.get(); }},
        {"assistantQueryTimeout", [&] { return s.assistantQueryTimeout.get(); }},
        {"duckdbMemoryLimit", [&] { return s.duckdbMemoryLimitBytes.get(); }},
        {"duckdbTempLimit", [&] { return s.duckdbTempLimitBytes.get(); }},
        {"fontSizeStep", [&] { return s.fontSizeStep.get(); }},
        {"notebookDensity", [&] { return s.notebookDensity.get(); }},
        {"highlightColorHex", [&] { return std::int64_t(s.highlightColorHex.get()); }},
    };
    const std::int64_t value = read.at(key)();
    drainWrites(m.store());
    return value;
  }
};

TEST_F(SettingRanges, AStoredValueOutsideItsRangeRestoresTheMissingValue) {
  struct Case {
    const char* key;
    const char* text;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"connectTimeout", "60", 60},
      {"connectTimeout", "61", 5},
      {"connectTimeout", "0", 5},
      {"healthCheckInterval", "1", 300},  // would probe every connection each second
      {"healthCheckInterval", "0", 0},
      {"healthCheckInterval", "60", 60},
      {"healthCheckInterval", "86401", 300},
      {"schemaRefreshInterval", "1", 0},
      {"schemaRefreshInterval", "604800", 604800},
      {"schemaRefreshInterval", "604801", 0},
      {"assistantQueryTimeout", "9", 60},
      {"assistantQueryTimeout", "3600", 3600},
      {"duckdbMemoryLimit", "0", 0},  // "No limit" stays no limit
      {"duckdbMemoryLimit", "1073741823", 4 * kSettingGiB},
      {"duckdbMemoryLimit", "1099511627776", 1024 * kSettingGiB},
      {"duckdbMemoryLimit", "1099511627777", 4 * kSettingGiB},
      {"duckdbTempLimit", "0", 8 * kSettingGiB},
      {"duckdbTempLimit", "2147483648", 2 * kSettingGiB},
      {"fontSizeStep", "9", 4},  // keeps its clamp
      {"notebookDensity", "5", 3},
      {"highlightColorHex", "16777215", 0xFFFFFF},
      {"highlightColorHex", "16777216", 0x7C83FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    EXPECT_EQ(restored(QString::fromLatin1(c.key), QString::fromLatin1(c.text)), c.expected);
  }
}

TEST_F(SettingRanges, SettersClampIntoTheRangeAndRefuseAColourAboveWhite) {
  AppModel& m = makeModel();
  SettingsService& s = m.settingsService();
  m.connectionsService().setHealthCheckInterval(30);
  EXPECT_EQ(s.healthCheckInterval.get(), 60);
  m.connectionsService().setHealthCheckInterval(-5);
  EXPECT_EQ(s.healthCheckInterval.get(), 0);
  m.connectionsService().setHealthCheckInterval(100000);
  EXPECT_EQ(s.healthCheckInterval.get(), 86400);
  m.schemaRefreshService().setSchemaRefreshInterval(1);
  EXPECT_EQ(s.schemaRefreshInterval.get(), 60);
  m.schemaRefreshService().setSchemaRefreshInterval(10'000'000);
  EXPECT_EQ(s.schemaRefreshInterval.get(), 604800);
  m.connectionsService().setConnectTimeout(0);
  EXPECT_EQ(s.connectTimeout.get(), 1);
  m.setAssistantQueryTimeout(5);
  EXPECT_EQ(s.assistantQueryTimeout.get(), 10);
  m.resultsService().setDuckDBTempLimit(0);
  EXPECT_EQ(s.duckdbTempLimitBytes.get(), kSettingGiB);
  m.resultsService().setDuckDBTempLimit(2000);
  EXPECT_EQ(s.duckdbTempLimitBytes.get(), 1024 * kSettingGiB);
  m.service<AppearanceService>().setFontSizeStepIndex(9);
  EXPECT_EQ(s.fontSizeStep.get(), 4);
  s.setNotebookDensity(-2);
  EXPECT_EQ(s.notebookDensity.get(), 0);
  m.service<AppearanceService>().setHighlightColorHex(0x34B88F);
  m.service<AppearanceService>().setHighlightColorHex(0x1000000);
  EXPECT_EQ(s.highlightColorHex.get(), 0x34B88Fu);
}

TEST_F(SettingRanges, NoLimitChosenIsStillNoLimitAfterARelaunch) {
  seed([](SQLite::Database& db) { Store::writeProfiles(db, {profile("p")}, {}); });
  {
    AppModel& m = makeModel(std::make_unique<Store>(storePath()));
    m.resultsService().setDuckDBMemoryLimit(0);
    EXPECT_EQ(m.settingsService().duckdbMemoryLimitBytes.get(), 0);
    drainWrites(m.store());
    model.reset();
    executor.runUntilIdle();
  }
  AppModel& m = makeModel(std::make_unique<Store>(storePath()));
  EXPECT_EQ(m.settingsService().duckdbMemoryLimitBytes.get(), 0);
  EXPECT_GT(m.resultsService().effectiveMemoryLimitBytes(), 0);
  drainWrites(m.store());
}

}  // namespace
}  // namespace Wendrift::ModelTest
