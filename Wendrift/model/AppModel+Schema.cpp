// The model as the schema store sees it.

#include <WendriftKit/Clock.h>

#include "activity/ActivityLog.h"
#include "model/AppModel.h"
#include "schema/service/SchemaRefreshService.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

namespace {

class ModelSchemaHost final : public SchemaStoreHost {
 public:
  explicit ModelSchemaHost(AppModel& model) : m_model(model) {}
  const QHash<QString, QString>& schemaSecrets() const override { return m_model.connectionsService().secrets(); }
  const QHash<QString, QString>& schemaRootCASecrets() const override { return m_model.connectionsService().rootCASecrets(); }
  WendriftKit::Task<void> schemaSecretsReadable() override { return m_model.connectionsService().secretsReadable(); }
  void appendActivityEvent(const ActivityEvent& event) override { m_model.activityLog().append(event); }
  void completeActivitySession(const QString& sessionID) override {
    m_model.activityLog().completeSession(sessionID);
  }
  void persistSchema(const QString& connectionID) override { m_model.persistChange(Persist::Schema{connectionID}); }
  QString beginSchemaLoadActivity(const Connection& connection) override {
    return m_model.schemaRefreshService().beginSchemaLoadActivity(connection);
  }
  QDateTime schemaNow() const override { return wallDateTime(m_model.clock()); }

 private:
  AppModel& m_model;
};

}  // namespace

std::unique_ptr<SchemaStoreHost> AppModel::makeSchemaStoreHost() { return std::make_unique<ModelSchemaHost>(*this); }

}  // namespace Wendrift
