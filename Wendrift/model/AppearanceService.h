#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

#include <WendriftKit/Observable.h>

#include "records/HighlightColorMode.h"
#include "records/Profile.h"

namespace Wendrift {

class ChangePersisting;
class SettingsService;

// The appearance: the settings' theme values shown by the theme holder, their setters, and the
// following of the desktop's light or dark preference and of the active profile's accent.
// Reached as `model.service<AppearanceService>()`; made with the settings, so that the values the
// launch load decodes reach the theme holder.
//
// Threads: main thread only.
class AppearanceService final : public QObject {
 public:
  // The profiles and the active one, whose accent the theme shows, and that accent as the model
  // reads it.
  struct Profiles {
    WendriftKit::Observable<QList<Profile>>& profiles;
    WendriftKit::Observable<QString>& activeProfileID;
    std::function<std::uint32_t()> activeAccent;
  };

  AppearanceService(SettingsService& settings, ChangePersisting& persisting, Profiles profiles);
  AppearanceService(const AppearanceService&) = delete;
  AppearanceService& operator=(const AppearanceService&) = delete;

  // A decoded appearance setting reaches the theme holder; other keys are not this service's.
  void applyDecodedAppearance(const QString& key);

  // The setters: each does nothing for an unchanged value, else sets, applies, persists.
  void applyTheme(const QString& themeID);
  void setHighlightColorMode(HighlightColorMode mode);
  void setHighlightColorHex(std::uint32_t hex);
  void setFontSizeStepIndex(int step);

  // Until the user picks a theme on this machine, the palette follows the desktop's light or
  // dark preference; the theme's accent follows the active profile's. The initializer starts it.
  void followAppearanceSources();
  // The theme's accent set to the active profile's now, when it differs.
  void syncThemeAccent();

 private:
  SettingsService& m_settings;
  ChangePersisting& m_persisting;
  Profiles m_profiles;
};

}  // namespace Wendrift
