#include "ui/theme/Palette.h"

namespace Wendrift {
namespace {

QColor rgb(unsigned hex) { return QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF); }
QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }
QColor black(double opacity) { return QColor::fromRgbF(0, 0, 0, float(opacity)); }

Palette makeSnow() {
  Palette p;
  p.id = QStringLiteral("snow");
  p.name = QStringLiteral("Snow");
  p.isLight = true;
  p.windowBg = rgb(0xF4F6F7);
  p.bodyBg = rgb(0xE7EBED);
  p.sidebarBg = rgb(0xE3E8EA);
  p.panelBg = rgb(0xF6F8F9);
  p.inputBg = rgb(0xFFFFFF);
  p.inputBgDark = rgb(0xEDF1F3);
  p.modalBg = rgb(0xF6F8F9);
  p.headerBg = rgb(0xE7EBED);
  p.border = black(0.09);
  p.panelBorder = black(0.1);
  p.borderStrong = black(0.13);
  p.borderInput = black(0.15);
  p.rowZebra = black(0.025);
  p.rowLine = black(0.06);
  p.accent = rgb(0xA07A28);
  p.accent2 = rgb(0xBE9740);
  p.accentText = rgb(0x856420);
  p.runTop = rgb(0x2F8A45);
  p.runBot = rgb(0x287A3C);
  p.onlineDot = rgb(0x2F9E44);
  p.successText = rgb(0x2C7A36);
  p.error = rgb(0xBF3B2C);
  p.errorSoft = rgb(0xB5564C);
  p.amber = rgb(0xA87B22);
  p.amberSoft = rgb(0x96702A);
  p.text = rgb(0x16202A);
  p.textHi = rgb(0x1E2832);
  p.textMid = rgb(0x3A4651);
  p.textBody = rgb(0x4C5662);
  p.textDim = rgb(0x66707B);
  p.textDim2 = rgb(0x6B757F);
  p.textMuted = rgb(0x848D96);
  p.textMuted2 = rgb(0x939BA3);
  p.textFaint = rgb(0xA6ADB4);
  p.textFaint2 = rgb(0xADB4BA);
  p.textGhost = rgb(0xC0C6CB);
  p.gutter = rgb(0x99A1A9);
  p.sqlKeyword = rgb(0x8B3FD6);
  p.sqlFunction = rgb(0x2563C9);
  p.sqlString = rgb(0x2F8A3A);
  p.sqlNumber = rgb(0xA86A18);
  p.sqlComment = rgb(0x939BA3);
  p.sqlText = rgb(0x232C34);
  p.badgeKey = rgb(0x4A52C8);
  p.storageTable = rgb(0x2563C9);
  p.storageIndex = rgb(0x2F8A3A);
  p.storageToast = rgb(0xA86A18);
  p.chartX = rgb(0x2F8A4A);
  p.chartTable = rgb(0x2563C9);
  p.diffRowAdded = rgb(0xE6FFEC);
  p.diffRowRemoved = rgb(0xFFEBE9);
  p.diffWordAdded = rgb(0xABF2BC);
  p.diffWordRemoved = rgb(0xFFC0BD);
  p.scrim = black(0.32);
  return p;
}

Palette makeCream() {
  Palette p;
  p.id = QStringLiteral("warm");
  p.name = QStringLiteral("Cream");
  p.isLight = true;
  p.windowBg = rgb(0xFAF7F0);
  p.bodyBg = rgb(0xF1ECE1);
  p.sidebarBg = rgb(0xEFE9DC);
  p.panelBg = rgb(0xFBF8F2);
  p.inputBg = rgb(0xFFFEFB);
  p.inputBgDark = rgb(0xF3EEE3);
  p.modalBg = rgb(0xFBF8F2);
  p.headerBg = rgb(0xF0EADD);
  p.border = black(0.08);
  p.panelBorder = black(0.09);
  p.borderStrong = black(0.12);
  p.borderInput = black(0.14);
  p.rowZebra = black(0.025);
  p.rowLine = black(0.06);
  p.accent = rgb(0x6B5BD6);
  p.accent2 = rgb(0x8A5CD0);
  p.accentText = rgb(0x5A4BC4);
  p.runTop = rgb(0x379E4A);
  p.runBot = rgb(0x2E8A40);
  p.onlineDot = rgb(0x2F9E44);
  p.successText = rgb(0x2C7A36);
  p.error = rgb(0xC23B2E);
  p.errorSoft = rgb(0xB85A50);
  p.amber = rgb(0xB4791F);
  p.amberSoft = rgb(0xA07327);
  p.text = rgb(0x1D1C19);
  p.textHi = rgb(0x26241F);
  p.textMid = rgb(0x423F38);
  p.textBody = rgb(0x535047);
  p.textDim = rgb(0x6D6A5F);
  p.textDim2 = rgb(0x726F63);
  p.textMuted = rgb(0x88847A);
  p.textMuted2 = rgb(0x97938A);
  p.textFaint = rgb(0xA9A599);
  p.textFaint2 = rgb(0xB0ACA0);
  p.textGhost = rgb(0xC2BFB4);
  p.gutter = rgb(0xA39D8E);
  p.sqlKeyword = rgb(0x8B3FD6);
  p.sqlFunction = rgb(0x2563C9);
  p.sqlString = rgb(0x2F8A3A);
  p.sqlNumber = rgb(0xB4791F);
  p.sqlComment = rgb(0x9A968B);
  p.sqlText = rgb(0x2A2823);
  p.badgeKey = rgb(0x5A4BC4);
  p.storageTable = rgb(0x2563C9);
  p.storageIndex = rgb(0x2F8A3A);
  p.storageToast = rgb(0xB4791F);
  p.chartX = rgb(0x2F8A4A);
  p.chartTable = rgb(0x2563C9);
  p.diffRowAdded = rgb(0xE6FFEC);
  p.diffRowRemoved = rgb(0xFFEBE9);
  p.diffWordAdded = rgb(0xABF2BC);
  p.diffWordRemoved = rgb(0xFFC0BD);
  p.scrim = black(0.32);
  return p;
}

Palette makeSpace() {
  Palette p;
  p.id = QStringLiteral("space");
  p.name = QStringLiteral("Space");
  p.isLight = false;
  p.windowBg = rgb(0x131416);
  p.bodyBg = rgb(0x0A0B0C);
  p.sidebarBg = rgb(0x0E0F11);
  p.panelBg = rgb(0x131416);
  p.inputBg = rgb(0x17191B);
  p.inputBgDark = rgb(0x0C0D0E);
  p.modalBg = rgb(0x191B1D);
  p.headerBg = rgb(0x17191B);
  p.border = white(0.06);
  p.panelBorder = white(0.07);
  p.borderStrong = white(0.09);
  p.borderInput = white(0.1);
  p.rowZebra = white(0.015);
  p.rowLine = white(0.04);
  p.accent = rgb(0xC9A45E);
  p.accent2 = rgb(0xD9BD84);
  p.accentText = rgb(0xE2CD95);
  p.runTop = rgb(0x3F8F57);
  p.runBot = rgb(0x357C4B);
  p.onlineDot = rgb(0x5BB47E);
  p.successText = rgb(0x9FD9B4);
  p.error = rgb(0xE0655E);
  p.errorSoft = rgb(0xE9A8A4);
  p.amber = rgb(0xD8A657);
  p.amberSoft = rgb(0xC79A6B);
  p.text = rgb(0xE9EAEB);
  p.textHi = rgb(0xDFE1E2);
  p.textMid = rgb(0xC6C9CB);
  p.textBody = rgb(0xB4B7BA);
  p.textDim = rgb(0x999CA0);
  p.textDim2 = rgb(0x93969A);
  p.textMuted = rgb(0x787C80);
  p.textMuted2 = rgb(0x6B6F73);
  p.textFaint = rgb(0x585C60);
  p.textFaint2 = rgb(0x53575B);
  p.textGhost = rgb(0x43474B);
  p.gutter = rgb(0x3B3F43);
  p.sqlKeyword = rgb(0xC792EA);
  p.sqlFunction = rgb(0x82AAFF);
  p.sqlString = rgb(0x9BD66F);
  p.sqlNumber = rgb(0xD8915F);
  p.sqlComment = rgb(0x585C60);
  p.sqlText = rgb(0xD2D4D7);
  p.badgeKey = rgb(0x7C83FF);
  p.storageTable = rgb(0x5B8CFF);
  p.storageIndex = rgb(0x6BD66F);
  p.storageToast = rgb(0xE0A44A);
  p.chartX = rgb(0x6FCF97);
  p.chartTable = rgb(0x7C9CFF);
  p.diffRowAdded = rgb(0x1B3625);
  p.diffRowRemoved = rgb(0x432121);
  p.diffWordAdded = rgb(0x255C39);
  p.diffWordRemoved = rgb(0x783030);
  p.scrim = black(0.5);
  return p;
}

Palette makeSlate() {
  Palette p;
  p.id = QStringLiteral("slate");
  p.name = QStringLiteral("Slate");
  p.isLight = false;
  p.windowBg = rgb(0x0D1117);
  p.bodyBg = rgb(0x070A0F);
  p.sidebarBg = rgb(0x0B0F15);
  p.panelBg = rgb(0x0D1117);
  p.inputBg = rgb(0x12161D);
  p.inputBgDark = rgb(0x0C1016);
  p.modalBg = rgb(0x121821);
  p.headerBg = rgb(0x151B24);
  p.border = white(0.06);
  p.panelBorder = white(0.07);
  p.borderStrong = white(0.09);
  p.borderInput = white(0.1);
  p.rowZebra = white(0.015);
  p.rowLine = white(0.04);
  p.accent = rgb(0x5B9DFF);
  p.accent2 = rgb(0x6FB1FF);
  p.accentText = rgb(0x9CC6FF);
  p.runTop = rgb(0x3AA64A);
  p.runBot = rgb(0x2F9440);
  p.onlineDot = rgb(0x3FB950);
  p.successText = rgb(0x7EE0A0);
  p.error = rgb(0xE0655E);
  p.errorSoft = rgb(0xE9A8A4);
  p.amber = rgb(0xD8A657);
  p.amberSoft = rgb(0xC79A6B);
  p.text = rgb(0xE7EAF0);
  p.textHi = rgb(0xDFE3EA);
  p.textMid = rgb(0xC4CAD4);
  p.textBody = rgb(0xB2B9C5);
  p.textDim = rgb(0x97A0AD);
  p.textDim2 = rgb(0x9099A6);
  p.textMuted = rgb(0x79828F);
  p.textMuted2 = rgb(0x6B7480);
  p.textFaint = rgb(0x586170);
  p.textFaint2 = rgb(0x535C6A);
  p.textGhost = rgb(0x424B59);
  p.gutter = rgb(0x39414D);
  p.sqlKeyword = rgb(0xC792EA);
  p.sqlFunction = rgb(0x82AAFF);
  p.sqlString = rgb(0x9BD66F);
  p.sqlNumber = rgb(0xD8915F);
  p.sqlComment = rgb(0x586170);
  p.sqlText = rgb(0xD2D7DF);
  p.badgeKey = rgb(0x7C83FF);
  p.storageTable = rgb(0x5B8CFF);
  p.storageIndex = rgb(0x6BD66F);
  p.storageToast = rgb(0xE0A44A);
  p.chartX = rgb(0x6FCF97);
  p.chartTable = rgb(0x7C9CFF);
  p.diffRowAdded = rgb(0x1B3625);
  p.diffRowRemoved = rgb(0x432121);
  p.diffWordAdded = rgb(0x255C39);
  p.diffWordRemoved = rgb(0x783030);
  p.scrim = black(0.5);
  return p;
}

}  // namespace

const QList<Palette>& Palette::all() {
  static const QList<Palette> palettes{makeSnow(), makeCream(), makeSpace(), makeSlate()};
  return palettes;
}

const Palette& Palette::defaultPalette() { return all()[1]; }

const Palette& Palette::forID(const QString& id) {
  for (const Palette& palette : all()) {
    if (palette.id == id) return palette;
  }
  return defaultPalette();
}

}  // namespace Wendrift
