#include <memory>

#include "activity/ActivityLog.h"
#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

ActivityLog& AppModel::activityLog() {
  if (!m_activityLog) {
    m_activityLog = std::make_unique<ActivityLog>([this] { return wallNow(); });
    m_activityLog->onAppend = [this](const ActivityEvent& event) { persistChange(Persist::InsertEvent{event}); };
    m_activityLog->onPrune = [this](const QStringList& sessionIDs) { persistChange(Persist::DeleteEvents{sessionIDs}); };
  }
  return *m_activityLog;
}

void AppModel::stopSchemaLoad(const QString& sessionID) { m_schemaStore->cancelLoadOfSession(sessionID); }

void AppModel::parametersChanged(const QString& tabID) { m_parametersService->parametersChanged(tabID); }

void AppModel::scheduleParameterAutoRun(const QString& tabID, bool debounced) {
  m_parametersService->scheduleParameterAutoRun(tabID, debounced);
}

}  // namespace Wendrift
