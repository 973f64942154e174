#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "settings/views/SettingsLogic.h"
#include "ui/theme/Palette.h"

class QLabel;
class QVBoxLayout;

namespace Wendrift {

class PillButton;

// The building blocks every settings section is stacked from: the titled group, the card and
// its dividers, the two-line row label, the toggle row, the option stepper row, the pill button
// and the interval chips. They keep no state: each takes the value to show and the action that
// stores a new one; the sections rebuild them when the model changes. Everything follows the
// theme (palette, highlight, font scale) while it lives. Main thread only.
namespace SettingsBlocks {

// A label of the system font at `size` × font scale in the palette slot's colour.
QLabel* label(const QString& text, double size, QFont::Weight weight, PaletteSlot color, QWidget* parent = nullptr);
// The same in the editor's monospaced font.
QLabel* monoLabel(const QString& text, double size, QFont::Weight weight, PaletteSlot color,
                  QWidget* parent = nullptr);

// The card: rows stacked on `modalBg`, corner radius 12, a `border` outline, a divider between
// each two rows (none above the first or below the last). Rows keep 16 points from the sides.
class SettingsCard : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsCard(QWidget* parent = nullptr);
  void addRow(QWidget* row);
  // A widget that stands under the previous row without a divider (chips, the slider).
  void addAttached(QWidget* widget);
  // A widget across the card's full width, which keeps its own side inset (a list).
  void addFullWidth(QWidget* widget);
  int rowCount() const { return m_rows; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* m_layout;
  int m_rows = 0;
};

// Paints the input look (inputBg under a borderInput outline, `radius`) behind the widget.
void frameAsInput(QWidget* widget, double radius);
// An upper-case header above the card; none without a title.
QWidget* settingsGroup(const std::optional<QString>& title, QWidget* card);
QWidget* rowDivider();
// Title (13, medium, textHi) over the caption (11, textMuted2).
QWidget* rowLabel(const QString& title, const std::optional<QString>& caption);
// 56 high; the switch is named after the title, for tests.
QWidget* toggleRow(const QString& title, const std::optional<QString>& caption, bool on,
                   std::function<void(bool)> set);
// 56 high; minus and plus store the neighbouring options of the current one (optionIndex).
QWidget* stepperRow(const QString& title, const std::optional<QString>& caption, const QList<std::int64_t>& options,
                    std::int64_t value, const QString& display, std::function<void(std::int64_t)> set);
// The small outlined button of a row: 11.5 medium text, 28 high, radius 7.
PillButton* pillButton(const QString& title, std::function<QColor()> text, std::function<QColor()> outline,
                       std::function<void()> action);
// One chip per option, the selected one (seconds equal to `value`) in the highlight.
QWidget* intervalChips(const QList<SettingsLogic::IntervalOption>& options, std::int64_t value,
                       std::function<void(std::int64_t)> set);

}  // namespace SettingsBlocks

}  // namespace Wendrift
