#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace Wendrift {

// A permission level; stored as "auto", "ask", "deny".
enum class ToolPermission { automatic, ask, deny };

QString rawValue(ToolPermission level);
// The level whose word is exactly `text` (case-sensitive); none otherwise.
std::optional<ToolPermission> toolPermissionFromRawValue(const QString& text);

// The rule of one table; without a level the table default applies.
struct TableAccessRule {
  std::optional<ToolPermission> level;

  bool operator==(const TableAccessRule&) const = default;
};

// What the assistant and outside agents may do on one connection.
struct ConnectionPermissions {
  // Level per capability word: "accessSchema", "readEditor", "writeEditor", "runQueries"; other
  // words are carried along.
  QMap<QString, ToolPermission> tools;
  // The level of every table without a rule of its own.
  ToolPermission tableDefault = ToolPermission::ask;
  // Rules keyed by table name.
  QMap<QString, TableAccessRule> tables;

  // The permissions of a connection that has none stored: "accessSchema", "readEditor" and
  // "runQueries" auto, "writeEditor" ask; tables ask; no table rules.
  static ConnectionPermissions defaultPermissions();

  // The effective level of a category: "runQueries" is deny while "accessSchema" is (running
  // queries needs the schema); else the stored level; a category not stored is deny for
  // "writeEditor" (values from before it existed never change the editor) and auto otherwise.
  ToolPermission level(const QString& tool) const;

  bool operator==(const ConnectionPermissions&) const = default;
};

}  // namespace Wendrift
