#pragma once
#include <QList>
#include <QString>

#include <optional>

namespace Wendrift {

// Where the highlight colour (selection, focus rings, active marks) comes from. Stored as its raw
// text: "profile" (the active profile's accent), "theme" (a slot of the current palette, nearly
// always `accent`), "fixed" (the user's own colour).
enum class HighlightColorMode { profile, theme, fixed };

// The raw text of `mode`.
QString highlightColorModeText(HighlightColorMode mode);
// The mode whose raw text is `text` exactly; none for any other text (the caller keeps its default).
std::optional<HighlightColorMode> highlightColorModeFromText(const QString& text);
// Every mode in declaration order: profile, theme, fixed.
const QList<HighlightColorMode>& allHighlightColorModes();

}  // namespace Wendrift
