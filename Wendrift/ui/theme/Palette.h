#pragma once
#include <QColor>
#include <QList>
#include <QString>

namespace Wendrift {

// The named colour set of a theme: an id stored in the settings, a display name, whether it is a
// light palette, and 54 colour slots that every view reads by name. Four palettes are built in
// (`all()`); there is no way to define others. Colours are sRGB; the translucent slots are pure
// white or pure black with an opacity.
//
// Threads: a plain value, any thread. The built-in palettes are made once, on first use.
struct Palette {
  QString id;
  QString name;
  bool isLight = true;
  // Black at `lightAlpha` on a light palette, white at `darkAlpha` on a dark one: the faint fills
  // of tracks, chips and hovered controls.
  QColor tint(double lightAlpha, double darkAlpha) const {
    QColor colour = isLight ? QColor(0, 0, 0) : QColor(255, 255, 255);
    colour.setAlphaF(float(isLight ? lightAlpha : darkAlpha));
    return colour;
  }
  QColor windowBg;  // window background
  QColor bodyBg;  // background of the main content: documents, editors, diff views, settings
  QColor sidebarBg;  // sidebar background; fill of the chat panel
  QColor panelBg;  // panel background; fill of the document pane
  QColor inputBg;  // background of input controls
  QColor inputBgDark;  // background of themed input fields
  QColor modalBg;  // background of modals, popups and cards
  QColor headerBg;  // header bars (grid, notebook and code-block headers)
  QColor border;  // hairline borders and dividers
  QColor panelBorder;  // outline of rounded panes
  QColor borderStrong;  // outline of modal cards, cards and emphasised controls
  QColor borderInput;  // outline of input fields
  QColor rowZebra;  // tint of alternate rows in the results grid
  QColor rowLine;  // row separator lines of the results grid
  QColor accent;  // accent colour; the highlight colour in theme mode
  QColor accent2;  // second accent shade
  QColor accentText;  // text drawn in the accent hue
  QColor runTop;  // top colour of the run button's vertical gradient
  QColor runBot;  // bottom colour of the run button's gradient
  QColor onlineDot;  // green status colour: the connected dot and other success marks
  QColor successText;  // success text
  QColor error;  // error text, icons and outlines
  QColor errorSoft;  // softer error tone
  QColor amber;  // warning colour
  QColor amberSoft;  // softer warning tone
  QColor text;  // primary text
  QColor textHi;  // high-emphasis text; typed text of input fields
  QColor textMid;  // medium-emphasis text
  QColor textBody;  // running body text
  QColor textDim;  // dimmed text
  QColor textDim2;  // second dimmed tone
  QColor textMuted;  // muted secondary labels; captions of form fields
  QColor textMuted2;  // second muted tone
  QColor textFaint;  // faint text
  QColor textFaint2;  // second faint tone: character counters, trimmed-text notices, idle info icons
  QColor textGhost;  // faintest text tone
  QColor gutter;  // line numbers in the SQL editor's gutter
  QColor sqlKeyword;  // SQL keywords
  QColor sqlFunction;  // SQL function names
  QColor sqlString;  // SQL string literals
  QColor sqlNumber;  // SQL numbers
  QColor sqlComment;  // SQL comments
  QColor sqlText;  // plain SQL text
  QColor badgeKey;  // key badges of the schema views
  QColor storageTable;  // "table" segment of storage-size bars
  QColor storageIndex;  // "index" segment of storage-size bars
  QColor storageToast;  // "toast" segment of storage-size bars
  QColor chartX;  // chart cell: X column binding
  QColor chartTable;  // chart cell: "Table" binding with its table icon
  QColor diffRowAdded;  // background of added rows in diffs
  QColor diffRowRemoved;  // background of removed rows in diffs
  QColor diffWordAdded;  // background of added words inside a changed row
  QColor diffWordRemoved;  // background of removed words inside a changed row
  QColor scrim;  // dimming layer behind modal popups and sheets

  bool operator==(const Palette&) const = default;

  // The built-in palettes in their fixed order: snow, warm, space, slate (Snow, Cream, Space,
  // Slate). The appearance settings list them in this order.
  static const QList<Palette>& all();
  // "warm" (Cream): the palette of a fresh theme holder and the answer for an unknown id.
  static const Palette& defaultPalette();
  // The first built-in palette whose id equals `id` exactly (case-sensitive), else the default.
  static const Palette& forID(const QString& id);
};

// A pointer to one colour slot, as callers of ThemeHolder::highlightColor pass it.
using PaletteSlot = QColor Palette::*;

}  // namespace Wendrift
