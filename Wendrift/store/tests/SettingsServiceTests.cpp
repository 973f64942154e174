#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

#include "settings/SettingsService.h"
#include "store/PersistChange.h"

namespace Wendrift {
namespace {

// Counts the settings-table writes the service queues.
class CountingPersisting final : public ChangePersisting {
 public:
  void persistChange(const PersistChange& change) override {
    if (std::holds_alternative<Persist::AppMeta>(static_cast<const PersistChangeValue&>(change)))
      ++appMetaWrites;
  }
  int appMetaWrites = 0;
};

std::optional<QString> storedText(const SettingsService& settings, const QString& key) {
  for (const auto& [entryKey, text] : settings.settingEntries()) {
    if (entryKey == key) return text;
  }
  ADD_FAILURE() << "no entry " << key.toStdString();
  return std::nullopt;
}

// Every entry of the table: what a stored table without the key gives, a stored text read back
// as itself, and a text the decoder refuses falling back.
TEST(SettingsService, EveryEntryDecodesItsDefaultItsStoredTextAndFallsBackFromABadOne) {
  struct Case {
    const char* key;
    std::optional<QString> missing;
    QString good;
    std::optional<QString> bad;  // none: the entry keeps any text
    std::optional<QString> badReadsBackAs;
  };
  const std::vector<Case> cases{
      {"theme", "warm", "slate", "", "warm"},
      {"highlightColorMode", "theme", "fixed", "neon", "theme"},
      {"highlightColorHex", "8160255", "255", "16777216", "8160255"},
      {"fontSizeStep", "2", "4", "9", "4"},
      {"osNotificationsEnabled", "0", "1", "yes", "0"},
      {"notebookDensity", "3", "1", "9", "3"},
      {"notebookNavigator", "1", "0", "yes", "1"},
      {"diffStyleSplit", "0", "1", "true", "0"},
      {"assistantPinned", "0", "1", "2", "0"},
      {"sidebarHidden", "0", "1", "on", "0"},
      {"sidebarWidth", "250.0", "280.0", "-20", "250.0"},
      {"duckdbMemoryLimit", "4294967296", "0", "1024", "4294967296"},
      {"persistResultsToDisk", "1", "0", "yes", "0"},
      {"duckdbTempLimit", "8589934592", "2147483648", "1024", "8589934592"},
      {"mcpEnabled", "0", "1", "x", "0"},
      {"mcpPort", "4747", "5123", "70000", "4747"},
      {"iCloudSyncEnabled", "1", "0", "no", "1"},
      {"connectTimeout", "5", "45", "120", "5"},
      {"assistantQueryTimeout", "60", "10", "0", "60"},
      {"assistantQueryTimeoutEnabled", "1", "0", "true", "0"},
      {"healthCheckEnabled", "0", "1", "true", "0"},
      {"healthCheckInterval", "300", "60", "1", "300"},
      {"schemaRefreshInterval", "0", "3600", "59", "0"},
      // Without its key the switch follows the interval, here missing too.
      {"schemaRefreshEnabled", "0", "1", "yes", "0"},
      {"defaultProviderID", std::nullopt, "provider", std::nullopt, std::nullopt},
      {"defaultModel", std::nullopt, "model", std::nullopt, std::nullopt},
      {"quorvaneEnv", std::nullopt, "production", "staging", std::nullopt},
  };
  CountingPersisting persisting;
  SettingsService keys(persisting);
  QStringList tableKeys;
  for (const auto& entry : keys.settingEntries()) tableKeys.append(entry.first);
  QStringList caseKeys;
  for (const auto& c : cases) caseKeys.append(QLatin1String(c.key));
  ASSERT_EQ(tableKeys, caseKeys);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const QString key = QLatin1String(c.key);
    // Another key stands for the rest of a stored table.
    const QString other = key == QLatin1String("theme") ? QStringLiteral("mcpPort") : QStringLiteral("theme");
    const QString otherText = key == QLatin1String("theme") ? QStringLiteral("4747") : QStringLiteral("warm");
    {
      SettingsService settings(persisting);
      settings.applySettings({{key, c.good}});
      EXPECT_EQ(storedText(settings, key), std::optional(c.good));
    }
    if (c.bad) {
      SettingsService settings(persisting);
      settings.applySettings({{key, *c.bad}});
      EXPECT_EQ(storedText(settings, key), c.badReadsBackAs);
    }
    {
      SettingsService settings(persisting);
      settings.applySettings({{other, otherText}});
      EXPECT_EQ(storedText(settings, key), c.missing);
    }
  }
  // Each of those tables held a setting: none was written back.
  EXPECT_EQ(persisting.appMetaWrites, 0);
}

TEST(SettingsService, AStoreWithoutTheTableGetsTheDefaultsWrittenOnceAndEachDecodeIsAnnouncedInOrder) {
  CountingPersisting persisting;
  SettingsService settings(persisting);
  QStringList announced;
  settings.onSettingDecoded = [&](const QString& key) {
    announced.append(key);
    // Announced after its own value is in place.
    if (key == QLatin1String("healthCheckInterval")) {
      EXPECT_EQ(settings.healthCheckInterval.get(), 300);
    }
  };
  settings.applySettings({{QStringLiteral("activeProfileID"), QStringLiteral("p")}});
  EXPECT_EQ(persisting.appMetaWrites, 1);
  EXPECT_TRUE(settings.healthCheckEnabled.get());
  EXPECT_EQ(settings.schemaRefreshInterval.get(), 86400);
  EXPECT_TRUE(settings.schemaRefreshEnabled.get());
  QStringList tableKeys;
  for (const auto& entry : settings.settingEntries()) tableKeys.append(entry.first);
  EXPECT_EQ(announced, tableKeys);

  // The plain setters clamp, write only a change, and write the table.
  settings.setNotebookDensity(9);
  EXPECT_EQ(settings.notebookDensity.get(), 4);
  settings.setNotebookDensity(4);
  settings.setOSNotificationsEnabled(true);
  settings.setOSNotificationsEnabled(true);
  EXPECT_EQ(persisting.appMetaWrites, 3);
}

}  // namespace
}  // namespace Wendrift
