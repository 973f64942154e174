#include "model/SessionTab.h"

namespace Wendrift {

namespace {
// Indexed by the kind's declaration order.
constexpr std::array<const char*, 7> kTabKindWords = {
    "query", "notebook", "schema", "settings", "connections", "activity", "permissions"};
}  // namespace

QString rawValue(TabKind kind) {
  return QString::fromLatin1(kTabKindWords[static_cast<std::size_t>(kind)]);
}

std::optional<TabKind> tabKindFromRawValue(const QString& text) {
  for (TabKind kind : kAllTabKinds) {
    if (text == QLatin1String(kTabKindWords[static_cast<std::size_t>(kind)])) return kind;
  }
  return std::nullopt;
}

bool isDocument(TabKind kind) { return kind == TabKind::query || kind == TabKind::notebook; }

}  // namespace Wendrift
