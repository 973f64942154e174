#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "records/SchemaForeignKey.h"
#include "records/SchemaPartitionPayload.h"

// The JSON texts of the schema cache: a table's partitioning and its foreign keys. Objects use the
// field names as keys; every key is written (empty texts and arrays included) and every key is
// required when reading, with its JSON type, to any depth of partitions.
namespace Wendrift::SchemaJSON {

// Compact JSON {"strategy","key","partitions":[{"name","bound","rowCount","size":{"table",
// "index","toast"},"subStrategy","localIndexes":[{"name","columns","unique","primary",
// "method"}],"children":[...]}]}.
QString encodePartitionPayload(const SchemaPartitionPayload& payload);
// None when the text is not such an object.
std::optional<SchemaPartitionPayload> decodePartitionPayload(const QString& text);

// Compact JSON [{"column","refTable","refColumn"}...].
QString encodeForeignKeys(const QList<SchemaForeignKey>& foreignKeys);
// None when the text is not such an array.
std::optional<QList<SchemaForeignKey>> decodeForeignKeys(const QString& text);

}  // namespace Wendrift::SchemaJSON
