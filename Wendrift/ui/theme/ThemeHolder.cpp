#include "ui/theme/ThemeHolder.h"

#include <QFontDatabase>

#include <cmath>

#include "ui/theme/KitFont.h"

namespace Wendrift {

ThemeHolder& ThemeHolder::shared() {
  static ThemeHolder* holder = new ThemeHolder;
  return *holder;
}

void ThemeHolder::applyPalette(const Palette& next) {
  const QString previousID = palette->id;
  palette.set(next);
  if (next.id != previousID) Q_EMIT themeDidChange();
}

void ThemeHolder::postThemeDidChange() { Q_EMIT themeDidChange(); }

QColor ThemeHolder::highlightColor(PaletteSlot themeColor) const {
  switch (highlightMode.get()) {
    case HighlightColorMode::profile: return colorFromHex(profileAccentHex.get());
    case HighlightColorMode::fixed: return colorFromHex(highlightHex.get());
    case HighlightColorMode::theme: break;
  }
  return palette.get().*themeColor;
}

QColor ThemeHolder::textOnHighlight() const { return textOnColor(highlightColor(&Palette::accent)); }

QColor textOnColor(const QColor& fill) { return textForLuminance(relativeLuminance(fill)); }

QColor textForLuminance(double luminance) { return luminance > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white); }

QFont ThemeHolder::monoFont(double size, QFont::Weight weight) const {
  const double pixels = size * fontScale.get();
  QFont font = jetBrainsMonoAvailable() ? QFont(QStringLiteral("JetBrains Mono"))
                                        : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  setFontPixels(font, pixels);
  font.setWeight(weight);
  return font;
}

QFont ThemeHolder::monoNSFont(double size, QFont::Weight weight) const {
  return monoFont(size, weight >= QFont::DemiBold ? QFont::Bold : QFont::Normal);
}

QColor colorFromHex(std::uint32_t hex) { return QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF); }

double relativeLuminance(const QColor& color) {
  if (!color.isValid()) return 0.5;
  const QColor srgb = color.toRgb();
  auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(srgb.redF()) + 0.7152 * linear(srgb.greenF()) + 0.0722 * linear(srgb.blueF());
}

bool jetBrainsMonoAvailable() {
  static const bool available = QFontDatabase::families().contains(QStringLiteral("JetBrains Mono"));
  return available;
}

}  // namespace Wendrift
