#include "records/NotebookCell.h"

#include <array>

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {
constexpr std::array<const char*, 3> kKindWords = {"sql", "markdown", "chart"};
constexpr std::array<const char*, 4> kDisplayModeWords = {"visible", "hidden", "resultsOnly", "queryOnly"};
}  // namespace

QString rawValue(NotebookCellKind kind) {
  return WendriftKit::enumWord(kKindWords, kind);
}

std::optional<NotebookCellKind> notebookCellKindFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<NotebookCellKind>(kKindWords, text);
}

QString rawValue(CellDisplayMode mode) {
  return WendriftKit::enumWord(kDisplayModeWords, mode);
}

std::optional<CellDisplayMode> cellDisplayModeFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<CellDisplayMode>(kDisplayModeWords, text);
}

}  // namespace Wendrift
