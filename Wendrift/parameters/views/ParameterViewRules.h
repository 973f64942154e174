#pragma once
#include <QHash>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "records/DocumentParameter.h"

// What the parameter views compute, as plain functions: the spanning grid, the drop index of a
// card drag, the new parameter's name, the select summary, the cleaning of typed values, the
// options modal's lifetime, time-out, zone and Done rules, and the picker's footer. No widgets.
namespace Wendrift::ParameterViewRules {

// ---- The cards' grid ----
inline constexpr double kMinColumnWidth = 54;
inline constexpr double kGridSpacing = 12;

// The columns a card asks for: 6 for a date range, 4 for every other type.
int cardSpan(ParamType type);

struct GridColumns {
  int count = 1;
  double width = 0;
};
// n = ⌊(W + s) / (m + s)⌋, at least 1, and the column width that fills W; no width counts as m.
GridColumns gridColumns(std::optional<double> width, double minColumnWidth, double spacing);

// One placed child: its rectangle relative to the grid's origin.
struct GridLayout {
  QList<QRectF> frames;
  QSizeF size;
};
// Places children of the given spans (below 2 counts as 1, above n as n) row by row; a child that
// would pass the last column starts a new row. `heightFor` gives a child's height at a width.
GridLayout spanningGridLayout(std::optional<double> width, const QList<int>& spans,
                              const std::function<double(int index, double width)>& heightFor,
                              double minColumnWidth = kMinColumnWidth, double spacing = kGridSpacing);

// ---- Dragging a card ----
// The number of the other cards (`order` without `dragged`, those with a frame) that the dragged
// frame `moved` passes: below a card's bottom, or within its height with its leading edge past
// the card's horizontal centre. The leading edge follows the drag: the left edge while it moves
// left (`dx` < 0), the right edge otherwise, so a card dragged on past a neighbour's centre stays
// after it (an edge chosen by which centre is further right would drop it back in between).
int dropCount(const QString& dragged, const QRectF& moved, const QStringList& order,
              const QHash<QString, QRectF>& frames, double dx);
// `order` with `dragged` moved to `count` (the end when past it); unchanged without it.
QStringList dropOrder(const QString& dragged, int count, const QStringList& order);

// ---- Adding ----
// "param" + k with k the count plus 1, raised past every name taken (exact match).
QString nextParameterName(const QList<DocumentParameter>& parameters);
// A new text parameter with that name and a fresh upper-case id.
DocumentParameter newParameter(const QList<DocumentParameter>& parameters);

// ---- Values ----
// "Select…" for none, the values joined by ", " up to 5, else "N selected".
QString selectionSummary(const QStringList& values);
// The text without line breaks (U+000A–U+000D, U+0085, U+2028, U+2029) and tabs.
QString singleLineText(const QString& text);
// singleLineText, then cut to 256 characters (grapheme clusters): how a typed value is stored.
QString storedValueText(const QString& text);
inline constexpr int kValueLimit = 256;

// ---- Options modal ----
// The lifetime field's text as seconds: only numeric characters kept, read in base 10; nothing
// left, an unreadable or a too long number gives 0.
std::int64_t lifetimeSeconds(const QString& text);
// The time-out stepper's value: 5 to 300.
std::int64_t clampedTimeout(std::int64_t seconds);
// The zone trigger's name: "UTC" for "" and "UTC", "Local Time" for "local", else the setting with
// "_" shown as spaces.
QString zoneName(const QString& setting);
// "Name is required" while the typed name is blank.
std::optional<QString> nameError(const QString& nameText);
// Why Done is disabled apart from the option-query test: the name error, else "Another parameter
// has this name" when another parameter of the tab (another id) has `name`.
std::optional<QString> nameBlock(const QString& nameText, const QString& name, const QString& id,
                                 const QList<DocumentParameter>& parameters);
// A query-backed select without a successful test in this modal.
bool saveBlocked(const DocumentParameter& current, std::optional<std::int64_t> testMs,
                 const std::optional<QString>& testError);
// Done's help while disabled: the name block first, then the test; empty while enabled.
QString doneBlockReason(const std::optional<QString>& nameBlock, bool saveBlocked);
// "3 values · 412 ms", "1 value · 35 ms".
QString testSuccessText(std::optional<std::int64_t> count, std::int64_t ms);

// ---- Option picker ----
// The list's empty text: "No matches" with a search, else by where the options come from.
QString pickerEmptyText(const QString& search, bool autoLoad, ParamConfig::OptionSource source);
enum class PickerFooter { bigSpinner, emptyText, spinner, counter, nothing };
PickerFooter pickerFooter(bool loading, qsizetype loaded, std::int64_t total);
inline constexpr int kPickerPageSize = 100;
inline constexpr int kSelectAllLimit = 1000;
// "All" is enabled for 1 to 1000 matches.
bool selectAllEnabled(std::int64_t total);
// A pick: multi toggles the first occurrence (else appends), single makes the one value.
QStringList pickedSelection(const QStringList& selection, const QString& value, bool multi);

}  // namespace Wendrift::ParameterViewRules
