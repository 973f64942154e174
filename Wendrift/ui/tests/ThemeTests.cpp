#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>

#include "model/AppearanceService.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/SystemAppearance.h"
#include "ui/theme/Palette.h"
#include "ui/theme/KitFont.h"
#include "ui/theme/ThemeHolder.h"

#include <QDBusVariant>
#include <QSettings>

namespace Wendrift {
namespace {

// The shared holder outlives every test; each test starts it from its initial values.
class ThemeFixture : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    ThemeHolder& t = ThemeHolder::shared();
    t.palette.set(Palette::defaultPalette());
    t.profileAccentHex.set(0x5B9DFF);
    t.highlightMode.set(HighlightColorMode::theme);
    t.highlightHex.set(0x7C83FF);
    t.fontScale.set(1.0);
  }
  ThemeHolder& theme = ThemeHolder::shared();
};

TEST(Palette, BuiltInsInOrderAndLookupIsExact) {
  QStringList ids;
  for (const Palette& p : Palette::all()) ids << p.id;
  EXPECT_EQ(ids, (QStringList{"snow", "warm", "space", "slate"}));
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {{"warm", "Cream"}, {"cream", "Cream"}, {"Snow", "Cream"}, {"", "Cream"},
               {"slate", "Slate"}, {"snow", "Snow"},  {"space", "Space"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Palette::forID(QString::fromLatin1(c.id)).name, QLatin1String(c.name));
  }
  EXPECT_EQ(Palette::forID("space").windowBg, QColor(0x13, 0x14, 0x16));
  EXPECT_EQ(Palette::forID("space").panelBg, Palette::forID("space").windowBg);
  EXPECT_EQ(Palette::forID("slate").panelBg, QColor(0x0D, 0x11, 0x17));
  EXPECT_EQ(Palette::forID("snow").panelBg, Palette::forID("snow").modalBg);
  EXPECT_EQ(Palette::forID("warm").scrim, QColor::fromRgbF(0, 0, 0, 0.32f));
  EXPECT_EQ(Palette::forID("slate").borderInput, QColor::fromRgbF(1, 1, 1, 0.1f));
  EXPECT_FALSE(Palette::forID("slate").isLight);
  Palette copy = Palette::forID("snow");
  EXPECT_EQ(copy, Palette::forID("snow"));
  copy.gutter = QColor(1, 2, 3);
  EXPECT_NE(copy, Palette::forID("snow"));
}

TEST(Palette, AccentsAreDarkEnoughForWhiteText) {
  double highest = 0;
  for (const Palette& p : Palette::all()) {
    SCOPED_TRACE(p.id.toStdString());
    const double l = relativeLuminance(p.accent);
    EXPECT_LT(l, 0.42);
    highest = std::max(highest, l);
  }
  EXPECT_NEAR(highest, 0.398, 0.002);  // #C9A45E
  EXPECT_DOUBLE_EQ(relativeLuminance(QColor()), 0.5);
  EXPECT_NEAR(relativeLuminance(Qt::white), 1.0, 1e-9);
  EXPECT_NEAR(relativeLuminance(Qt::black), 0.0, 1e-9);
}

TEST_F(ThemeFixture, HighlightFollowsTheModeAndTextOnItTheLuminance) {
  EXPECT_EQ(theme.highlightColor(), Palette::defaultPalette().accent);
  EXPECT_EQ(theme.highlightColor(&Palette::accentText), Palette::defaultPalette().accentText);
  EXPECT_EQ(theme.textOnHighlight(), QColor(Qt::white));

  theme.highlightMode.set(HighlightColorMode::fixed);
  theme.highlightHex.set(0xFFFFFF);
  EXPECT_EQ(theme.highlightColor(&Palette::accentText), QColor(Qt::white));
  EXPECT_EQ(theme.textOnHighlight(), QColor(0x18, 0x19, 0x1B));

  theme.highlightMode.set(HighlightColorMode::profile);
  theme.profileAccentHex.set(0x000000);
  EXPECT_EQ(theme.highlightColor(), QColor(Qt::black));
  EXPECT_EQ(theme.textOnHighlight(), QColor(Qt::white));
  theme.profileAccentHex.set(0xAB123456);
  EXPECT_EQ(theme.highlightColor(), QColor(0x12, 0x34, 0x56));
}

TEST_F(ThemeFixture, ApplyPaletteNotifiesOnceAndOnlyForChanges) {
  QSignalSpy posts(&theme, &ThemeHolder::themeDidChange);
  int notices = 0;
  QObject context;
  theme.palette.subscribe(&context, [&] { ++notices; });
  theme.applyPalette(Palette::defaultPalette());
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(posts.count(), 0);
  theme.applyPalette(Palette::forID("slate"));
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(posts.count(), 1);
  // A changed colour under the same id notifies observers, but is no new theme.
  Palette tinted = Palette::forID("slate");
  tinted.accent = Qt::red;
  theme.applyPalette(tinted);
  EXPECT_EQ(notices, 2);
  EXPECT_EQ(posts.count(), 1);
}

TEST_F(ThemeFixture, FontScaleNotifiesOnChangeAndAlwaysForNaN) {
  int notices = 0;
  QObject context;
  theme.fontScale.subscribe(&context, [&] { ++notices; });
  theme.fontScale.set(1.0);
  EXPECT_EQ(notices, 0);
  theme.fontScale.set(std::numeric_limits<double>::quiet_NaN());
  theme.fontScale.set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(notices, 2);
}

TEST_F(ThemeFixture, MonoFontsScaleAndPickFaces) {
  theme.fontScale.set(1.15);
  const QFont font = theme.monoFont(12, QFont::Medium);
  EXPECT_NEAR(fontPixels(font), 13.8, 1e-6);
  EXPECT_EQ(font.weight(), QFont::Medium);
  EXPECT_TRUE(jetBrainsMonoAvailable()) << "install fonts-jetbrains-mono";
  EXPECT_EQ(font.family(), QStringLiteral("JetBrains Mono"));
  EXPECT_EQ(theme.monoNSFont(12, QFont::Medium).weight(), QFont::Normal);
  EXPECT_EQ(theme.monoNSFont(12, QFont::DemiBold).weight(), QFont::Bold);
  EXPECT_EQ(theme.monoNSFont(12, QFont::Bold).weight(), QFont::Bold);
}

TEST(SystemAppearanceRules, PortalValuesAndPaletteLightness) {
  EXPECT_EQ(SystemAppearance::darkFromPortalValue(QVariant(1u)), std::optional(true));
  EXPECT_EQ(SystemAppearance::darkFromPortalValue(QVariant(2u)), std::optional(false));
  EXPECT_EQ(SystemAppearance::darkFromPortalValue(QVariant(0u)), std::nullopt);
  EXPECT_EQ(SystemAppearance::darkFromPortalValue(QVariant::fromValue(QDBusVariant(QVariant(1u)))), std::optional(true));
  EXPECT_EQ(SystemAppearance::darkFromPortalValue(QVariant(QStringLiteral("dark"))), std::nullopt);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  EXPECT_TRUE(SystemAppearance::paletteLooksDark(dark));
  dark.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
  EXPECT_FALSE(SystemAppearance::paletteLooksDark(dark));
}

class ThemeModelFixture : public ModelTest::ModelFixture {
 protected:
  void SetUp() override {
    QSettings(QStringLiteral("Wendrift"), QStringLiteral("Wendrift")).clear();
    ThemeHolder::shared().applyPalette(Palette::defaultPalette());
    SystemAppearance::shared().prefersDark.set(false);
  }
};

TEST_F(ThemeModelFixture, StoredSettingsReachTheHolderAndTheDesktopRulesUntilAPick) {
  AppModel& m = makeModel();
  QSignalSpy posts(&ThemeHolder::shared(), &ThemeHolder::themeDidChange);
  m.settingsService().applySettings({{"theme", "slate"},
                                     {"highlightColorMode", "fixed"},
                                     {"highlightColorHex", "255"},
                                     {"fontSizeStep", "4"}});
  ThemeHolder& t = ThemeHolder::shared();
  // No pick on this machine yet: the desktop's light preference shows Cream, the setting stays.
  EXPECT_EQ(m.settingsService().themeID.get(), "slate");
  EXPECT_EQ(t.palette->id, "warm");
  EXPECT_EQ(t.highlightMode.get(), HighlightColorMode::fixed);
  EXPECT_EQ(t.highlightHex.get(), 255u);
  EXPECT_DOUBLE_EQ(t.fontScale.get(), 1.15);
  SystemAppearance::shared().prefersDark.set(true);
  EXPECT_EQ(t.palette->id, "space");

  // Picking the stored theme again ends the following, shows it, and writes nothing new.
  m.service<AppearanceService>().applyTheme("slate");
  EXPECT_TRUE(SystemAppearance::shared().themePicked());
  EXPECT_EQ(t.palette->id, "slate");
  SystemAppearance::shared().prefersDark.set(false);
  EXPECT_EQ(t.palette->id, "slate");
  m.service<AppearanceService>().applyTheme("snow");
  EXPECT_EQ(t.palette->id, "snow");
  EXPECT_EQ(m.settingsService().themeID.get(), "snow");

  const int before = posts.count();
  m.service<AppearanceService>().setHighlightColorMode(HighlightColorMode::profile);
  m.service<AppearanceService>().setHighlightColorHex(0x123456);
  m.service<AppearanceService>().setFontSizeStepIndex(7);
  m.service<AppearanceService>().setFontSizeStepIndex(7);
  EXPECT_EQ(posts.count(), before + 2);  // step 7 clamps to the 4 already set
  EXPECT_EQ(t.highlightMode.get(), HighlightColorMode::profile);
  EXPECT_EQ(t.highlightHex.get(), 0x123456u);
  EXPECT_DOUBLE_EQ(t.fontScale.get(), 1.15);
  m.service<AppearanceService>().setFontSizeStepIndex(0);
  EXPECT_DOUBLE_EQ(t.fontScale.get(), 0.85);
}

TEST_F(ThemeModelFixture, ProfileAccentFollowsTheActiveProfile) {
  AppModel& m = makeModel();
  Profile a = ModelTest::profile("a");
  Profile b = ModelTest::profile("b");
  b.accentHex = 0xC0FFEE;
  layOut({a, b}, {}, "a", {});
  EXPECT_EQ(ThemeHolder::shared().profileAccentHex.get(), 0x336699u);
  m.activeProfileID.set("b");
  EXPECT_EQ(ThemeHolder::shared().profileAccentHex.get(), 0xC0FFEEu);
}

}  // namespace
}  // namespace Wendrift
