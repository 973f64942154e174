// The settings page's plain functions: sections, the stepper's option index and texts, chips,
// trash types, counts, rows and confirmations, the theme grid, swatch marks, the About texts and
// the shortcut list's keys.

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "settings/views/SettingsLogic.h"
#include "settings/views/ShortcutCatalog.h"

namespace Wendrift {
namespace {

using namespace SettingsLogic;

constexpr std::int64_t kLogicGiB = 1073741824LL;

TEST(SettingsLogic, SectionTitlesAreMatchedExactly) {
  ASSERT_EQ(allSections().size(), 9);
  for (Section s : allSections()) EXPECT_EQ(sectionFromTitle(sectionTitle(s)), s);
  EXPECT_EQ(sectionTitle(Section::account), "Wendrift AI");
  EXPECT_EQ(sectionFromTitle("shortcuts"), std::nullopt);
  EXPECT_EQ(sectionFromTitle("Shortcuts "), std::nullopt);
  EXPECT_EQ(sectionFromTitle(""), std::nullopt);
  EXPECT_TRUE(isCompact(639));
  EXPECT_FALSE(isCompact(640));
}

TEST(SettingsLogic, OptionIndexTakesTheEqualElseTheNearestEarlierOnATie) {
  const QList<std::int64_t> fives = connectTimeoutOptions();
  struct Case {
    const char* name;
    std::int64_t value;
    QList<std::int64_t> options;
    int index;
  };
  const Case cases[] = {
      {"first", 5, fives, 0},          {"last", 60, fives, 11},        {"7 nearer 5", 7, fives, 0},
      {"8 nearer 10", 8, fives, 1},    {"1 below all", 1, fives, 0},   {"tie takes earlier", 30, {0, 60}, 0},
      {"3 GiB at 2", 3, memoryLimitOptions(), 1}, {"48 GiB at 32", 48, memoryLimitOptions(), 5},
      {"0 is no limit, last", 0, memoryLimitOptions(), 6}, {"64 last temp", 64, tempLimitOptions(), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(optionIndex(c.value, c.options), c.index);
  }
  // Steps from the nearest option: 7 steps up to 10, 48 GiB up to "No limit" and down to 16.
  EXPECT_EQ(stepUp(fives, optionIndex(7, fives)), 10);
  EXPECT_EQ(stepDown(fives, optionIndex(60, fives)), 55);
  EXPECT_EQ(stepUp(memoryLimitOptions(), optionIndex(48, memoryLimitOptions())), 0);
  EXPECT_EQ(stepDown(memoryLimitOptions(), optionIndex(48, memoryLimitOptions())), 16);
  EXPECT_EQ(stepDown(memoryLimitOptions(), optionIndex(0, memoryLimitOptions())), 32);
  EXPECT_EQ(stepDown(fives, 0), 5);
  EXPECT_EQ(stepUp(tempLimitOptions(), 5), 64);
}

TEST(SettingsLogic, LimitTextsFollowTheStoredBytes) {
  EXPECT_EQ(memoryLimitText(0), "No limit");
  EXPECT_EQ(memoryLimitText(3 * kLogicGiB), "3 GB");
  EXPECT_EQ(memoryLimitText(3 * kLogicGiB + kLogicGiB / 2), "3 GB");
  EXPECT_EQ(tempLimitText(kLogicGiB - 1), "0 GB");
  EXPECT_EQ(tempLimitText(64 * kLogicGiB), "64 GB");
  EXPECT_EQ(wholeGiB(48 * kLogicGiB), 48);
}

TEST(SettingsLogic, ChipsSelectOnlyAnEqualValue) {
  EXPECT_EQ(selectedChip(120, healthCheckIntervalOptions()), std::nullopt);
  EXPECT_EQ(selectedChip(0, healthCheckIntervalOptions()), 0);
  const auto day = selectedChip(86400, schemaRefreshIntervalOptions());
  ASSERT_TRUE(day);
  EXPECT_EQ(schemaRefreshIntervalOptions()[*day].label, "1d");
  EXPECT_EQ(selectedChip(0, schemaRefreshIntervalOptions()), std::nullopt);
}

TrashedTab trashedTab(const QString& id, TabKind kind, const QString& title = QString()) {
  TrashedTab t;
  t.tab.id = id;
  t.tab.kind = kind;
  t.tab.title = title;
  t.profileID = "p";
  t.deletedAt = QDateTime(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC);
  return t;
}

TEST(SettingsLogic, TrashTypesCountsAndTheEffectiveType) {
  QList<TrashedProfile> profiles;
  QList<TrashedConnection> connections;
  QList<TrashedTab> tabs;
  const TrashLists lists{profiles, connections, tabs};
  EXPECT_EQ(effectiveTrashType(std::nullopt, lists), TrashType::profiles);
  tabs = {trashedTab("s", TabKind::schema), trashedTab("q", TabKind::query), trashedTab("settings", TabKind::settings)};
  // A schema or settings tab is a query.
  EXPECT_EQ(trashCount(TrashType::queries, lists), 3);
  EXPECT_EQ(trashCount(TrashType::notebooks, lists), 0);
  EXPECT_EQ(effectiveTrashType(std::nullopt, lists), TrashType::queries);
  tabs.append(trashedTab("n", TabKind::notebook));
  EXPECT_EQ(effectiveTrashType(std::nullopt, lists), TrashType::notebooks);
  TrashedConnection c;
  c.connection.id = "c";
  connections = {c};
  EXPECT_EQ(effectiveTrashType(std::nullopt, lists), TrashType::connections);
  // A picked type stays, even empty.
  EXPECT_EQ(effectiveTrashType(TrashType::profiles, lists), TrashType::profiles);
  const auto rows = trashRows(TrashType::queries, lists, QDateTime(QDate(2026, 1, 11), QTime(13, 0), Qt::UTC));
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].icon, "curlybraces");
  EXPECT_EQ(rows[0].name, "Untitled");
  EXPECT_EQ(rows[0].detail, "Deleted yesterday");
  EXPECT_EQ(rows[0].profileID, std::optional<QString>("p"));
  EXPECT_EQ(rows[0].purge, (TrashPurge{TrashPurge::Kind::tab, "s", "Untitled"}));
}

TEST(SettingsLogic, TrashRowTextsFallbacksAndConfirmations) {
  TrashedProfile one;
  one.profile.id = "p1";
  one.profile.name = "Work";
  one.tabs = {SessionTab{}};
  one.deletedAt = QDateTime(QDate(2026, 1, 10), QTime(10, 0), Qt::UTC);
  TrashedProfile none;
  none.profile.id = "p2";
  none.deletedAt = one.deletedAt;
  TrashedConnection unnamed;
  unnamed.connection.id = "c";
  unnamed.deletedAt = one.deletedAt;
  QList<TrashedProfile> profiles{one, none};
  QList<TrashedConnection> connections{unnamed};
  QList<TrashedTab> tabs;
  const TrashLists lists{profiles, connections, tabs};
  const QDateTime now = one.deletedAt.addSecs(3 * 3600 + 120);
  const auto rows = trashRows(TrashType::profiles, lists, now);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].detail, QStringLiteral("1 tab \u00B7 Deleted 3 hours ago"));
  EXPECT_EQ(rows[1].name, "Profile");
  EXPECT_EQ(rows[1].detail, QStringLiteral("0 tabs \u00B7 Deleted 3 hours ago"));
  const auto conn = trashRows(TrashType::connections, lists, now);
  ASSERT_EQ(conn.size(), 1);
  EXPECT_EQ(conn[0].name, "Connection");
  EXPECT_EQ(conn[0].purge.kind, TrashPurge::Kind::connection);

  const ConfirmationRequest empty = emptyTrashConfirmation(TrashType::profiles);
  EXPECT_EQ(empty.title, "Empty Profiles?");
  EXPECT_EQ(empty.message, QStringLiteral("Permanently delete all profiles in the Trash? This can\u2019t be undone."));
  EXPECT_EQ(empty.confirm, "Empty Profiles");
  EXPECT_TRUE(empty.destructive);
  const ConfirmationRequest purge = purgeConfirmation(conn[0].purge);
  EXPECT_EQ(purge.title, "Delete permanently?");
  EXPECT_EQ(purge.message,
            QStringLiteral("Are you sure you want to permanently delete \u201CConnection\u201D? This can\u2019t be undone."));
  EXPECT_EQ(purge.confirm, "Delete");
  EXPECT_EQ(relativeDeletionTime(now, now), "now");
}

TEST(SettingsLogic, TrashRowHitsFindTheTwoPills) {
  const TrashRowGeometry g = trashRowGeometry(QSizeF(600, 52), 70, 60);
  EXPECT_EQ(g.remove, QRectF(540, 12, 60, 28));
  EXPECT_EQ(g.restore, QRectF(460, 12, 70, 28));
  EXPECT_EQ(trashRowHit(g, {545, 26}), TrashRowHit::remove);
  EXPECT_EQ(trashRowHit(g, {500, 20}), TrashRowHit::restore);
  EXPECT_EQ(trashRowHit(g, {535, 26}), TrashRowHit::none);  // the gap
  EXPECT_EQ(trashRowHit(g, {500, 5}), TrashRowHit::none);
}

TEST(SettingsLogic, GridColumnsSwatchMarksAndAboutTexts) {
  EXPECT_EQ(themeGridColumns(200), 1);
  EXPECT_EQ(themeGridColumns(640), 4);
  EXPECT_EQ(themeGridColumns(900), 4);  // the grid stops at 640
  EXPECT_EQ(swatchCheckColor(0xE0C15A), QColor(24, 25, 27));
  EXPECT_EQ(swatchCheckColor(0x7C83FF), QColor(Qt::white));
  EXPECT_EQ(swatchTooltip(0x5AB0E0), "#5AB0E0");
  EXPECT_EQ(swatchTooltip(0x00000A), "#00000A");
  EXPECT_EQ(fixedHighlightColors().size(), 8);
  EXPECT_EQ(versionText(""), QStringLiteral("Version \u2014"));
  EXPECT_EQ(versionText("1.4.2"), "Version 1.4.2");
  EXPECT_TRUE(siteLinks(QUrl()).isEmpty());
  EXPECT_TRUE(legalLinks(QUrl()).isEmpty());
  const auto links = siteLinks(QUrl("https://wendrift.example"));
  ASSERT_EQ(links.size(), 5);
  EXPECT_EQ(links[0].caption, std::optional<QString>("wendrift.example"));
  EXPECT_EQ(links[4].url, QUrl("https://wendrift.example/issue"));
  EXPECT_EQ(legalLinks(QUrl("https://wendrift.example"))[1].url, QUrl("https://wendrift.example/privacy"));
}

TEST(ShortcutCatalogTest, KeysComeFromTheBindingTable) {
  const auto& groups = ShortcutCatalog::groups();
  ASSERT_EQ(groups.size(), 5);
  EXPECT_EQ(groups[0].title, "Tabs & windows");
  const auto find = [&](const QString& action) -> const ShortcutCatalog::Item* {
    for (const auto& g : groups)
      for (const auto& item : g.items)
        if (item.action == action) return &item;
    return nullptr;
  };
  const auto* close = find("Delete document tab");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->keys(), QKeySequence(Qt::CTRL | Qt::Key_W).toString(QKeySequence::NativeText));
  const auto* cycle = find("Cycle tool-panel tabs");
  ASSERT_TRUE(cycle);
  EXPECT_TRUE(cycle->keys().contains(" / "));
  int items = 0;
  for (const auto& g : groups) items += int(g.items.size());
  EXPECT_EQ(items, 19);
  // The editor's keys read the same table; keypad Enter counts as Return.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_TRUE(KeyBindings::matches(&enter, KeyBindings::Command::runFocused));
  QKeyEvent slash(QEvent::KeyPress, Qt::Key_Slash, Qt::ControlModifier);
  EXPECT_TRUE(KeyBindings::matches(&slash, KeyBindings::Command::toggleLineComment));
  EXPECT_FALSE(KeyBindings::matches(&slash, KeyBindings::Command::find));
}

}  // namespace
}  // namespace Wendrift
