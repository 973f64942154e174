#include "documents/chrome/QueryRunRoad.h"

#include "model/AppModel.h"

namespace Wendrift {

void ModelQueryRunRoad::run(const QString& tabID) { m_model.runQuery(tabID); }

void ModelQueryRunRoad::runStatement(std::int64_t statement, const QString& tabID) {
  m_model.runStatement(statement, tabID);
}

void ModelQueryRunRoad::stop(const QString& tabID) { (void)m_model.stopRun(tabID); }

QString ModelQueryRunRoad::lastRunSummary(const QString& tabID) const { return m_model.lastRunSummary(tabID); }

}  // namespace Wendrift
