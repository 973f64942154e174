#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>

// The plain rules behind the document chrome's views (toolbar, run button, elapsed label,
// scaffold, title), kept apart from the widgets so that they are tested without drawing.
// Pure; any thread.
namespace Wendrift::DocumentChrome {

// True at the first character outside the white-space-and-line-break set; false for "".
bool containsNonWhitespace(const QString& text);

// Near-black (24, 25, 27) over a fill whose relative luminance is above 0.42, else white.
QColor readableTextColor(const QColor& fill);

// The ring that leaves a running button once a second: its scale and opacity at `seconds` on a
// shared clock, so every running button pulses in step.
struct PulseRing {
  double scale = 1;
  double opacity = 0;
};
PulseRing pulseRing(double seconds);

// The run and stop button.
enum class RunStopState { idle, running, stopping };
RunStopState runStopState(bool running, bool stopping);
bool runStopEnabled(bool running, bool disabled, bool stopping);
QString runStopHelp(bool running, bool stopping, const QString& runHelp);
// What a click does: nothing while stopping, else stop while running, else run.
enum class RunStopClick { none, stop, run };
RunStopClick runStopClick(bool running, bool stopping);

// The elapsed label's text, none when it shows nothing. `stopping` marks the "Stopping…" text,
// drawn in its own colour.
struct ElapsedText {
  QString text;
  bool stopping = false;
  bool operator==(const ElapsedText&) const = default;
};
std::optional<ElapsedText> elapsedText(bool running, const std::optional<QDateTime>& start,
                                       const std::optional<QString>& finalText, bool stopping, const QDateTime& now);

// Toolbar thresholds.
inline constexpr double kTitleMinWidth = 620;
inline constexpr double kFullPillMinWidth = 720;
inline bool toolbarShowsTitle(double width) { return width >= kTitleMinWidth; }
inline bool toolbarCompactPill(double width) { return width < kFullPillMinWidth; }
// "Run 3"; "2 failed" for a notebook, "Failed" for a query tab.
QString runPickedLabel(qint64 picked);
QString failedPillText(bool notebook, qint64 failedCount);

// The scaffold's bottom area.
inline constexpr double kDefaultBottomHeight = 260;
inline constexpr double kCollapsedBottomHeight = 45;
inline constexpr double kBottomCloseThreshold = 85;
inline constexpr double kBottomMinUpperBound = 120;
inline constexpr double kHeaderAllowance = 56;
double bottomDragStart(bool panelOpen, double bottomHeight);
// One move of a resize drag: the area closes (no height), or opens at `height`.
struct BottomDragStep {
  bool open = false;
  std::optional<double> height;
  bool operator==(const BottomDragStep&) const = default;
};
BottomDragStep bottomDragChanged(double dragStartHeight, double offset, double scaffoldHeight);
// The height to store when the area opens: 260 over a stored height of 45 or less; none
// otherwise (a tab without a stored height already reads as 260).
std::optional<double> heightOnOpen(const std::optional<double>& storedHeight);

// The editable title: at most 32 user-perceived characters.
inline constexpr int kTitleLimit = 32;
QString clippedTitleDraft(const QString& draft);
// The title an edit commits: trimmed, cut to 32 characters; none for a blank draft.
std::optional<QString> committedTitle(const QString& draft);

}  // namespace Wendrift::DocumentChrome
