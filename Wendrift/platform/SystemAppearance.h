#pragma once
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariant>

#include <optional>

#include <WendriftKit/Observable.h>

class QDBusVariant;

namespace Wendrift {

// The desktop's light or dark preference, and whether the user has picked a theme on this
// machine. Until they have, the palette follows the preference: dark gives "space", anything
// else "warm"; afterwards the stored theme rules.
//
// The preference comes from the desktop portal ("org.freedesktop.appearance" "color-scheme":
// 1 dark, 2 light, followed through SettingChanged); where no portal answers, from the lightness
// of the platform palette's Window colour as it was before the kit set its own palette. The
// portal is asked asynchronously, so the launch never waits on the session bus.
//
// Threads: main thread only.
class SystemAppearance final : public QObject {
  Q_OBJECT
 public:
  // Made on first use; the first use must come before the kit installs its application palette
  // (installOverlayScrollers does so). Never destroyed.
  static SystemAppearance& shared();

  // The desktop prefers dark. Starts from the platform palette, then follows the portal.
  WendriftKit::Observable<bool> prefersDark{false};

  // The user has picked a theme on this machine (a QSettings flag, kept per machine).
  bool themePicked() const;
  // Sets that flag; every AppModel::applyTheme call does.
  void markThemePicked();
  // The theme id the palette should show for the stored id `storedID`.
  QString themeIDToShow(const QString& storedID) const;

  // The portal's answer to a color-scheme value: 1 dark, 2 light, anything else no preference.
  static std::optional<bool> darkFromPortalValue(const QVariant& value);
  // A palette whose Window colour has a lightness below one half is dark.
  static bool paletteLooksDark(const QPalette& palette);

 private Q_SLOTS:
  void portalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  SystemAppearance();
  void readPortal();
  bool m_fallbackDark = false;
};

}  // namespace Wendrift
