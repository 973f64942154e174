#pragma once
#include <QColor>
#include <QFont>
#include <QObject>

#include <array>
#include <cstdint>

#include <WendriftKit/Observable.h>

#include "records/HighlightColorMode.h"
#include "ui/theme/Palette.h"

namespace Wendrift {

// The current look of the application: palette, the active profile's accent, where the highlight
// colour comes from, the user's fixed highlight colour and the font scale. Views read it and
// subscribe to the members they draw with; the app model writes it from the stored settings, the
// appearance settings and the active profile. It includes no widget header, so model code may
// write it.
//
// Every member notifies only when a set changes it (`!=`): the palette by full equality, numbers
// by value, so a NaN font scale always counts as a change.
//
// Threads: main thread only (the observables assert it in debug builds).
class ThemeHolder final : public QObject {
  Q_OBJECT
 public:
  // The one holder, made on first use with the initial values below; never destroyed.
  static ThemeHolder& shared();

  WendriftKit::Observable<Palette> palette{Palette::defaultPalette()};
  WendriftKit::Observable<std::uint32_t> profileAccentHex{0x5B9DFF};
  WendriftKit::Observable<HighlightColorMode> highlightMode{HighlightColorMode::theme};
  WendriftKit::Observable<std::uint32_t> highlightHex{0x7C83FF};
  WendriftKit::Observable<double> fontScale{1.0};

  // Stores `palette` (observers hear of it only when it differs in any field) and, when its id
  // differs from the previous palette's, emits themeDidChange after the store.
  void applyPalette(const Palette& palette);
  // Emits themeDidChange ("WendriftThemeDidChange"): the model calls it after the highlight mode,
  // the fixed colour or the font size changes.
  void postThemeDidChange();

  // The highlight colour under the current mode: the profile's accent, the fixed colour, or the
  // slot `themeColor` of the current palette.
  QColor highlightColor(PaletteSlot themeColor = &Palette::accent) const;
  // Text and icons drawn on highlightColor(&Palette::accent): #18191B when that colour's relative
  // luminance is above 0.42, else white.
  QColor textOnHighlight() const;

  // The editor font ("JetBrains Mono", else the system's fixed font) at `size` × fontScale
  // logical pixels with `weight` applied.
  QFont monoFont(double size, QFont::Weight weight = QFont::Normal) const;
  // The same family and size for text views, where only the family's own faces are used: the
  // regular face below semibold, the bold face from semibold up.
  QFont monoNSFont(double size, QFont::Weight weight = QFont::Normal) const;

 Q_SIGNALS:
  // "WendriftThemeDidChange": for views that restyle on notice rather than by observing.
  void themeDidChange();

 private:
  ThemeHolder() = default;
};

// Opaque colour of 0xRRGGBB; bits above 23 are ignored.
QColor colorFromHex(std::uint32_t hex);
// The WCAG 2.0 relative luminance of `color` (0 … 1); 0.5 for an invalid colour.
double relativeLuminance(const QColor& color);
// Text and symbols drawn on `fill`: near-black (24, 25, 27) when its relative luminance is above
// 0.42, else white.
QColor textOnColor(const QColor& fill);
QColor textForLuminance(double luminance);
// The eight avatar and accent colours every profile picker offers, in their order.
inline constexpr std::array<std::uint32_t, 8> kAvatarColors = {0x7C83FF, 0x34B88F, 0xE0915A, 0x5AB0E0,
                                                               0xC77DFF, 0xE05A7A, 0xE0C15A, 0x8A8F98};
// True when "JetBrains Mono" is installed (looked up once).
bool jetBrainsMonoAvailable();

// The shared theme's palette and font scale as a view reads them while it paints or lays out
// (main thread).
inline const Palette& pal() { return ThemeHolder::shared().palette.get(); }
inline double scale() { return ThemeHolder::shared().fontScale.get(); }

}  // namespace Wendrift
