#include "records/SchemaJSON.h"

#include <nlohmann/json.hpp>

#include "records/JSONFields.h"
#include "records/JSONReaders.h"

namespace Wendrift::SchemaJSON {

namespace {

using OrderedJSON = nlohmann::ordered_json;
using JSON = nlohmann::json;

std::string utf8(const QString& text) {
  return text.toStdString();
}

OrderedJSON sizeJSON(const SchemaSize& size) {
  OrderedJSON object;
  object["table"] = size.table;
  object["index"] = size.index;
  object["toast"] = size.toast;
  return object;
}

OrderedJSON indexJSON(const SchemaIndex& index) {
  OrderedJSON object;
  object["name"] = utf8(index.name);
  object["columns"] = utf8(index.columns);
  object["unique"] = index.unique;
  object["primary"] = index.primary;
  object["method"] = utf8(index.method);
  return object;
}

OrderedJSON partitionJSON(const SchemaPartition& partition) {
  OrderedJSON object;
  object["name"] = utf8(partition.name);
  object["bound"] = utf8(partition.bound);
  object["rowCount"] = partition.rowCount;
  object["size"] = sizeJSON(partition.size);
  object["subStrategy"] = utf8(partition.subStrategy);
  object["localIndexes"] = OrderedJSON::array();
  for (const SchemaIndex& index : partition.localIndexes) {
    object["localIndexes"].push_back(indexJSON(index));
  }
  object["children"] = OrderedJSON::array();
  for (const SchemaPartition& child : partition.children) {
    object["children"].push_back(partitionJSON(child));
  }
  return object;
}

std::optional<SchemaSize> sizeFromJSON(const JSON& object) {
  if (!object.is_object()) return std::nullopt;
  const auto table = json::requiredInteger(object, "table");
  const auto index = json::requiredInteger(object, "index");
  const auto toast = json::requiredInteger(object, "toast");
  if (!table || !index || !toast) return std::nullopt;
  return SchemaSize{*table, *index, *toast};
}

std::optional<SchemaIndex> indexFromJSON(const JSON& object) {
  if (!object.is_object()) return std::nullopt;
  const auto name = json::requiredText(object, "name");
  const auto columns = json::requiredText(object, "columns");
  const auto unique = json::requiredBool(object, "unique");
  const auto primary = json::requiredBool(object, "primary");
  const auto method = json::requiredText(object, "method");
  if (!name || !columns || !unique || !primary || !method) return std::nullopt;
  return SchemaIndex{*name, *columns, *unique, *primary, *method};
}

std::optional<SchemaPartition> partitionFromJSON(const JSON& object) {
  if (!object.is_object()) return std::nullopt;
  const auto name = json::requiredText(object, "name");
  const auto bound = json::requiredText(object, "bound");
  const auto rowCount = json::requiredInteger(object, "rowCount");
  const auto size = object.contains("size") ? sizeFromJSON(object["size"]) : std::nullopt;
  const auto subStrategy = json::requiredText(object, "subStrategy");
  auto localIndexes = json::listFromJSON<SchemaIndex>(object, "localIndexes", indexFromJSON);
  auto children = json::listFromJSON<SchemaPartition>(object, "children", partitionFromJSON);
  if (!name || !bound || !rowCount || !size || !subStrategy || !localIndexes || !children) {
    return std::nullopt;
  }
  return SchemaPartition{
      *name, *bound, *rowCount, *size, *subStrategy, std::move(*localIndexes), std::move(*children)};
}

std::optional<SchemaForeignKey> foreignKeyFromJSON(const JSON& object) {
  if (!object.is_object()) return std::nullopt;
  const auto column = json::requiredText(object, "column");
  const auto refTable = json::requiredText(object, "refTable");
  const auto refColumn = json::requiredText(object, "refColumn");
  if (!column || !refTable || !refColumn) return std::nullopt;
  return SchemaForeignKey{*column, *refTable, *refColumn};
}

QString dumped(const OrderedJSON& json) {
  return QString::fromStdString(json.dump());
}

}  // namespace

QString encodePartitionPayload(const SchemaPartitionPayload& payload) {
  OrderedJSON object;
  object["strategy"] = utf8(payload.strategy);
  object["key"] = utf8(payload.key);
  object["partitions"] = OrderedJSON::array();
  for (const SchemaPartition& partition : payload.partitions) {
    object["partitions"].push_back(partitionJSON(partition));
  }
  return dumped(object);
}

std::optional<SchemaPartitionPayload> decodePartitionPayload(const QString& text) {
  const JSON object = JSON::parse(text.toStdString(), nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto strategy = json::requiredText(object, "strategy");
  const auto key = json::requiredText(object, "key");
  auto partitions = json::listFromJSON<SchemaPartition>(object, "partitions", partitionFromJSON);
  if (!strategy || !key || !partitions) return std::nullopt;
  return SchemaPartitionPayload{*strategy, *key, std::move(*partitions)};
}

QString encodeForeignKeys(const QList<SchemaForeignKey>& foreignKeys) {
  OrderedJSON array = OrderedJSON::array();
  for (const SchemaForeignKey& foreignKey : foreignKeys) {
    OrderedJSON object;
    object["column"] = utf8(foreignKey.column);
    object["refTable"] = utf8(foreignKey.refTable);
    object["refColumn"] = utf8(foreignKey.refColumn);
    array.push_back(std::move(object));
  }
  return dumped(array);
}

std::optional<QList<SchemaForeignKey>> decodeForeignKeys(const QString& text) {
  const JSON root = JSON::object({{"list", JSON::parse(text.toStdString(), nullptr, false)}});
  return json::listFromJSON<SchemaForeignKey>(root, "list", foreignKeyFromJSON);
}

}  // namespace Wendrift::SchemaJSON
