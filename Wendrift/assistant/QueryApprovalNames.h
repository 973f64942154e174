#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Wendrift {

// The names a query approval asks for, said for what the user allows: a table by its name, a
// system view that reveals what the table rules hide by what it shows, and code outside the
// built-in catalog ("schema.function()") as code that may read any table and change data. Pure.
namespace QueryApprovalNames {

// What a system view shows that the table rules would otherwise hide, for its name (bare or
// with "pg_catalog."); none for every other name.
std::optional<QString> revealed(const QString& name);

// True for an approval name that stands for code: "schema.function()".
bool isCode(const QString& name);

// “name”, “view” (what it shows), or “schema.f()” (code …).
QString described(const QString& name);
// The described names joined by ", ".
QString describedList(const QStringList& names);

}  // namespace QueryApprovalNames

}  // namespace Wendrift
