#include <memory>

#include "model/AppModel.h"
#include "parameters/ParametersService.h"
#include "schema/SchemaStore.h"
#include "store/PersistChange.h"

namespace Wendrift {

void AppModel::stopSchemaLoad(const QString& sessionID) { m_schemaStore->cancelLoadOfSession(sessionID); }

void AppModel::parametersChanged(const QString& tabID) { m_parametersService->parametersChanged(tabID); }

void AppModel::scheduleParameterAutoRun(const QString& tabID, bool debounced) {
  m_parametersService->scheduleParameterAutoRun(tabID, debounced);
}

}  // namespace Wendrift
