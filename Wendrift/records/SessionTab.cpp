#include "records/SessionTab.h"

#include <QHashFunctions>

#include <WendriftKit/EnumWords.h>

namespace Wendrift {

namespace {
// Indexed by the kind's declaration order.
constexpr std::array<const char*, 7> kTabKindWords = {"query",       "notebook", "schema",     "settings",
                                                      "connections", "activity", "permissions"};
}  // namespace

QString rawValue(TabKind kind) {
  return WendriftKit::enumWord(kTabKindWords, kind);
}

std::optional<TabKind> tabKindFromRawValue(const QString& text) {
  return WendriftKit::enumFromWord<TabKind>(kTabKindWords, text);
}

size_t qHash(const SessionTab& tab, size_t seed) {
  return qHashMulti(seed, tab.id, rawValue(tab.kind), tab.title, tab.connectionName, tab.assistantOpen);
}

bool isDocument(TabKind kind) {
  return kind == TabKind::query || kind == TabKind::notebook;
}

}  // namespace Wendrift
