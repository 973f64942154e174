#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "records/ConnectionPermissions.h"
#include "records/SchemaTable.h"

namespace Wendrift {

// What the permissions page computes, as plain functions beside it.
namespace PermissionsRules {

// The level filter of the table list.
enum class PermFilter { all, byDefault, automatic, ask, deny };
inline constexpr PermFilter kAllPermFilters[] = {PermFilter::all, PermFilter::byDefault, PermFilter::automatic,
                                                 PermFilter::ask, PermFilter::deny};
QString permFilterLabel(PermFilter filter);

struct ToolMeta {
  QString key;
  QString name;
  QString desc;
};
// The four tool rows, in display order.
const QList<ToolMeta>& toolMetas();

// A row's level; "runQueries" is deny while "accessSchema" is (blocked).
ToolPermission toolLevel(const ConnectionPermissions& permissions, const QString& key);
bool isBlocked(const ConnectionPermissions& permissions, const QString& key);
// "<n> of 4 allowed".
QString allowedLabel(const ConnectionPermissions& permissions);

// The table's own level, none when it inherits the default.
std::optional<ToolPermission> ownLevel(const ConnectionPermissions& permissions, const QString& table);
bool isFiltering(const QString& filter, PermFilter permFilter);
// The tables that pass both filters, in their order: the name contains the trimmed text (case
// folded, diacritics kept) and the own level matches the chip.
QList<int> filteredRows(const QList<SchemaTable>& tables, const QString& filter, PermFilter permFilter,
                        const ConnectionPermissions& permissions);
// The section's subtitle: none while access is off or without tables; "3 of 12" while filtering,
// else "12 tables" / "1 table".
std::optional<QString> tableCountLabel(const QList<SchemaTable>& tables, qsizetype shown, bool filtering,
                                       const ConnectionPermissions& permissions);
// "4 cols · 1200 rows".
QString tableCountsLine(const SchemaTable& table);

}  // namespace PermissionsRules

}  // namespace Wendrift
