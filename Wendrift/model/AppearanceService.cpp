#include "model/AppearanceService.h"

#include <utility>

#include "platform/SystemAppearance.h"
#include "settings/SettingRanges.h"
#include "settings/SettingsService.h"
#include "store/PersistChange.h"
#include "store/SettingText.h"
#include "ui/theme/ThemeHolder.h"

namespace Wendrift {

AppearanceService::AppearanceService(SettingsService& settings, ChangePersisting& persisting, Profiles profiles)
    : m_settings(settings), m_persisting(persisting), m_profiles(std::move(profiles)) {}

void AppearanceService::applyDecodedAppearance(const QString& key) {
  const SettingsService& settings = m_settings;
  if (key == QLatin1String("theme")) {
    ThemeHolder::shared().applyPalette(
        Palette::forID(SystemAppearance::shared().themeIDToShow(settings.themeID.get())));
  } else if (key == QLatin1String("highlightColorMode")) {
    ThemeHolder::shared().highlightMode.set(settings.highlightColorMode.get());
  } else if (key == QLatin1String("highlightColorHex")) {
    ThemeHolder::shared().highlightHex.set(settings.highlightColorHex.get());
  } else if (key == QLatin1String("fontSizeStep")) {
    ThemeHolder::shared().fontScale.set(SettingText::fontScale(settings.fontSizeStep.get()));
  }
}

// ---- Appearance setters ----

void AppearanceService::applyTheme(const QString& id) {
  // Any pick ends the following of the desktop's preference, even of the theme already stored,
  // which the palette may not have been showing.
  SystemAppearance::shared().markThemePicked();
  auto& themeID = m_settings.themeID;
  const bool unchanged = themeID.get() == id;
  themeID.set(id);
  ThemeHolder::shared().applyPalette(Palette::forID(id));
  if (!unchanged) m_persisting.persistChange(Persist::AppMeta{});
}

void AppearanceService::setHighlightColorMode(HighlightColorMode mode) {
  auto& highlightColorMode = m_settings.highlightColorMode;
  if (highlightColorMode.get() == mode) return;
  highlightColorMode.set(mode);
  ThemeHolder::shared().highlightMode.set(mode);
  ThemeHolder::shared().postThemeDidChange();
  m_persisting.persistChange(Persist::AppMeta{});
}

void AppearanceService::setHighlightColorHex(std::uint32_t hex) {
  auto& highlightColorHex = m_settings.highlightColorHex;
  // Bits above 0xFFFFFF would be stored and then read back as an unreadable colour.
  if (!SettingRanges::highlightColorHex.contains(hex) || highlightColorHex.get() == hex) return;
  highlightColorHex.set(hex);
  ThemeHolder::shared().highlightHex.set(hex);
  ThemeHolder::shared().postThemeDidChange();
  m_persisting.persistChange(Persist::AppMeta{});
}

void AppearanceService::setFontSizeStepIndex(int step) {
  step = int(SettingRanges::fontSizeStep.clamp(step));
  auto& fontSizeStep = m_settings.fontSizeStep;
  if (fontSizeStep.get() == step) return;
  fontSizeStep.set(step);
  ThemeHolder::shared().fontScale.set(SettingText::fontScale(step));
  ThemeHolder::shared().postThemeDidChange();
  m_persisting.persistChange(Persist::AppMeta{});
}

void AppearanceService::followAppearanceSources() {
  SystemAppearance::shared().prefersDark.subscribe(this, [this] {
    if (!SystemAppearance::shared().themePicked()) {
      ThemeHolder::shared().applyPalette(
          Palette::forID(SystemAppearance::shared().themeIDToShow(m_settings.themeID.get())));
    }
  });
  const auto accent = [this] { ThemeHolder::shared().profileAccentHex.set(m_profiles.activeAccent()); };
  m_profiles.profiles.subscribe(this, accent);
  m_profiles.activeProfileID.subscribe(this, accent);
  accent();
}

void AppearanceService::syncThemeAccent() {
  ThemeHolder& theme = ThemeHolder::shared();
  const std::uint32_t accent = m_profiles.activeAccent();
  if (theme.profileAccentHex.get() != accent) theme.profileAccentHex.set(accent);
}

}  // namespace Wendrift
