#include "schema/SchemaStore.h"

namespace Wendrift {

void SchemaStore::setSchemaByConnection(QHash<QString, QList<SchemaTable>> schema) {
  ++m_schemaStamp;
  m_schemaByConnection.set(std::move(schema));
}

void SchemaStore::fillMissingSchemas(const QHash<QString, QList<SchemaTable>>& schema) {
  for (auto it = schema.cbegin(); it != schema.cend(); ++it) {
    if (m_schemaByConnection->contains(it.key())) continue;
    ++m_schemaStamp;
    m_schemaByConnection.modify([&](auto& cache) { cache.insert(it.key(), it.value()); });
  }
}

std::optional<DatabaseInfo> SchemaStore::databaseInfo(const QString& connectionID) const {
  const auto& infos = databaseInfoByConnection.get();
  const auto it = infos.constFind(connectionID);
  if (it == infos.cend()) return std::nullopt;
  return *it;
}

}  // namespace Wendrift
