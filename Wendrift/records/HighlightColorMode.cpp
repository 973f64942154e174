#include "records/HighlightColorMode.h"

namespace Wendrift {

QString highlightColorModeText(HighlightColorMode mode) {
  switch (mode) {
    case HighlightColorMode::profile: return QStringLiteral("profile");
    case HighlightColorMode::fixed: return QStringLiteral("fixed");
    case HighlightColorMode::theme: break;
  }
  return QStringLiteral("theme");
}

std::optional<HighlightColorMode> highlightColorModeFromText(const QString& text) {
  for (HighlightColorMode mode : allHighlightColorModes()) {
    if (highlightColorModeText(mode) == text) return mode;
  }
  return std::nullopt;
}

const QList<HighlightColorMode>& allHighlightColorModes() {
  static const QList<HighlightColorMode> modes{HighlightColorMode::profile, HighlightColorMode::theme,
                                               HighlightColorMode::fixed};
  return modes;
}

}  // namespace Wendrift
