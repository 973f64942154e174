#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace Wendrift {

// What the application knows about a connected server. Kept per connection in the local store's
// meta table (key "dbinfo:" + connection id) as the JSON text of `jsonString()`.
struct DatabaseInfo {
  struct Extension {
    QString name;
    QString version;
    bool operator==(const Extension&) const = default;
  };
  struct DBFunction {
    QString name;
    QString args;
    QString returns;
    QString kind;  // the catalog's one-letter kind: f, a or w
    bool operator==(const DBFunction&) const = default;
  };

  QString kind;
  QString version;
  QList<Extension> extensions;
  std::int64_t sizeBytes = 0;
  std::optional<QString> role;
  std::optional<bool> roleSuper;
  std::optional<bool> readOnly;
  std::optional<QList<DBFunction>> functions;

  bool operator==(const DatabaseInfo&) const = default;

  // Compact JSON with the keys "kind", "version", "extensions", "sizeBytes", "role", "roleSuper",
  // "readOnly", "functions" in this order; the four optional keys are left out when absent.
  QString jsonString() const;
  // Reads that JSON. None when the text is no object, when "kind", "version", "extensions" or
  // "sizeBytes" is missing or of another type, or when any present value does not read; the
  // optional keys may be missing or null.
  static std::optional<DatabaseInfo> fromJSON(const QString& text);

  // One paragraph about the server for the assistant's instructions; none when the version is
  // empty and there are no extensions.
  std::optional<QString> assistantContext() const;
};

}  // namespace Wendrift
