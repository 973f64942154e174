// The model's appearance: the settings' theme values shown by the theme holder, the appearance
// setters, and the following of the desktop's preference and the profile accent.
#include "model/AppModel.h"

#include "platform/SystemAppearance.h"
#include "settings/SettingsService.h"
#include "store/PersistChange.h"
#include "store/SettingText.h"
#include "ui/theme/ThemeHolder.h"
#include "settings/SettingRanges.h"

namespace Wendrift {

void AppModel::applyDecodedAppearance(const QString& key) {
  const SettingsService& settings = *m_settingsService;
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

void AppModel::applyTheme(const QString& id) {
  // Any pick ends the following of the desktop's preference, even of the theme already stored,
  // which the palette may not have been showing.
  SystemAppearance::shared().markThemePicked();
  auto& themeID = m_settingsService->themeID;
  const bool unchanged = themeID.get() == id;
  themeID.set(id);
  ThemeHolder::shared().applyPalette(Palette::forID(id));
  if (!unchanged) persistChange(Persist::AppMeta{});
}

void AppModel::setHighlightColorMode(HighlightColorMode mode) {
  auto& highlightColorMode = m_settingsService->highlightColorMode;
  if (highlightColorMode.get() == mode) return;
  highlightColorMode.set(mode);
  ThemeHolder::shared().highlightMode.set(mode);
  ThemeHolder::shared().postThemeDidChange();
  persistChange(Persist::AppMeta{});
}

void AppModel::setHighlightColorHex(std::uint32_t hex) {
  auto& highlightColorHex = m_settingsService->highlightColorHex;
  // Bits above 0xFFFFFF would be stored and then read back as an unreadable colour.
  if (!SettingRanges::highlightColorHex.contains(hex) || highlightColorHex.get() == hex) return;
  highlightColorHex.set(hex);
  ThemeHolder::shared().highlightHex.set(hex);
  ThemeHolder::shared().postThemeDidChange();
  persistChange(Persist::AppMeta{});
}

void AppModel::setFontSizeStepIndex(int step) {
  step = int(SettingRanges::fontSizeStep.clamp(step));
  auto& fontSizeStep = m_settingsService->fontSizeStep;
  if (fontSizeStep.get() == step) return;
  fontSizeStep.set(step);
  ThemeHolder::shared().fontScale.set(SettingText::fontScale(step));
  ThemeHolder::shared().postThemeDidChange();
  persistChange(Persist::AppMeta{});
}

void AppModel::followAppearanceSources() {
  SystemAppearance::shared().prefersDark.subscribe(this, [this] {
    if (!SystemAppearance::shared().themePicked()) {
      ThemeHolder::shared().applyPalette(
          Palette::forID(SystemAppearance::shared().themeIDToShow(m_settingsService->themeID.get())));
    }
  });
  const auto accent = [this] { ThemeHolder::shared().profileAccentHex.set(activeProfile().accentHex); };
  profiles.subscribe(this, accent);
  activeProfileID.subscribe(this, accent);
  accent();
}

}  // namespace Wendrift
