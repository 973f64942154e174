#include "documents/chrome/DocumentChrome.h"

#include <WendriftKit/TextUtilities.h>

#include <algorithm>
#include <cmath>

#include <WendriftKit/FormatDuration.h>
#include "ui/theme/ThemeHolder.h"

namespace Wendrift::DocumentChrome {

bool containsNonWhitespace(const QString& text) {
  // Stops at the first other character, so a long query costs nothing at each keystroke.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char32_t scalar = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()
                                ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                : char32_t(text[i].unicode());
    const bool space = QChar::isSpace(scalar) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
    if (!space) return true;
    if (scalar > 0xFFFF) ++i;
  }
  return false;
}

QColor readableTextColor(const QColor& fill) {
  return relativeLuminance(fill) > 0.42 ? QColor(24, 25, 27) : QColor(Qt::white);
}

PulseRing pulseRing(double seconds) {
  const double f = seconds - std::floor(seconds);
  const double p = 1 - std::pow(1 - f, 3);
  return {1 + 0.45 * p, 0.55 * (1 - p)};
}

RunStopState runStopState(bool running, bool stopping) {
  if (stopping) return RunStopState::stopping;
  return running ? RunStopState::running : RunStopState::idle;
}

bool runStopEnabled(bool running, bool disabled, bool stopping) {
  return !stopping && (running || !disabled);
}

QString runStopHelp(bool running, bool stopping, const QString& runHelp) {
  if (stopping) return QStringLiteral("Stopping\u2026");
  return running ? QStringLiteral("Stop") : runHelp;
}

RunStopClick runStopClick(bool running, bool stopping) {
  if (stopping) return RunStopClick::none;
  return running ? RunStopClick::stop : RunStopClick::run;
}

std::optional<ElapsedText> elapsedText(bool running, const std::optional<QDateTime>& start,
                                       const std::optional<QString>& finalText, bool stopping, const QDateTime& now) {
  if (stopping) return ElapsedText{QStringLiteral("Stopping\u2026"), true};
  if (running && start) return ElapsedText{WendriftKit::formatDuration(double(start->msecsTo(now)) / 1000.0), false};
  if (finalText && !finalText->isEmpty() && *finalText != u"\u2014") return ElapsedText{*finalText, false};
  return std::nullopt;
}

QString runPickedLabel(qint64 picked) {
  return QStringLiteral("Run %1").arg(picked);
}

QString failedPillText(bool notebook, qint64 failedCount) {
  return notebook ? QStringLiteral("%1 failed").arg(failedCount) : QStringLiteral("Failed");
}

double bottomDragStart(bool panelOpen, double bottomHeight) {
  return panelOpen ? bottomHeight : kCollapsedBottomHeight;
}

BottomDragStep bottomDragChanged(double dragStartHeight, double offset, double scaffoldHeight) {
  const double proposed = dragStartHeight - offset;
  if (proposed < kBottomCloseThreshold) return {false, std::nullopt};
  const double upper = std::max(scaffoldHeight - kHeaderAllowance, kBottomMinUpperBound);
  return {true, std::min(proposed, upper)};
}

std::optional<double> heightOnOpen(const std::optional<double>& storedHeight) {
  if (storedHeight && *storedHeight <= kCollapsedBottomHeight) return kDefaultBottomHeight;
  return std::nullopt;
}

QString clippedTitleDraft(const QString& draft) {
  if (WendriftKit::graphemeCount(draft) <= kTitleLimit) return draft;
  return WendriftKit::graphemePrefix(draft, kTitleLimit);
}

std::optional<QString> committedTitle(const QString& draft) {
  const QString trimmed = WendriftKit::trimmedWhiteSpaceAndNewlines(draft);
  if (trimmed.isEmpty()) return std::nullopt;
  return WendriftKit::graphemePrefix(trimmed, kTitleLimit);
}

}  // namespace Wendrift::DocumentChrome
