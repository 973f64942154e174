#pragma once

#include <QString>

#include <array>
#include <optional>

namespace Wendrift {

// What a tab shows. Only query and notebook tabs are documents that outlive a launch.
enum class TabKind { query, notebook, schema, settings, connections, activity, permissions };

// The seven kinds in declaration order.
inline constexpr std::array<TabKind, 7> kAllTabKinds = {
    TabKind::query,       TabKind::notebook, TabKind::schema,     TabKind::settings,
    TabKind::connections, TabKind::activity, TabKind::permissions};

// The stored word of a kind: its case name.
QString rawValue(TabKind kind);
// The kind whose word equals `text` exactly (case-sensitive); none for any other text.
std::optional<TabKind> tabKindFromRawValue(const QString& text);
// True for query and notebook.
bool isDocument(TabKind kind);

// One tab of a profile.
struct SessionTab {
  QString id;
  TabKind kind = TabKind::query;
  QString title;
  // The id of the tab's saved connection (not its name); empty when none is chosen.
  QString connectionName;
  bool assistantOpen = false;

  bool operator==(const SessionTab&) const = default;
};

// Combines the five fields in order, the kind through its stored word.
size_t qHash(const SessionTab& tab, size_t seed = 0);

}  // namespace Wendrift
