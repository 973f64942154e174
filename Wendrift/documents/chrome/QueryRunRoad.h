#pragma once

#include <QString>

#include <cstdint>

namespace Wendrift {

class AppModel;

// What a query tab's Run, Run statement and Stop do, and the text beside them once a run ended.
// The app gives every query view the model's road (`ModelQueryRunRoad`); a view test that watches
// the buttons alone gives its own. Main thread only.
class QueryRunRoad {
 public:
  virtual ~QueryRunRoad() = default;
  virtual void run(const QString& tabID) = 0;
  virtual void runStatement(std::int64_t statement, const QString& tabID) = 0;
  virtual void stop(const QString& tabID) = 0;
  virtual QString lastRunSummary(const QString& tabID) const = 0;
};

// The model's runQuery, runStatement, stopRun and lastRunSummary.
class ModelQueryRunRoad final : public QueryRunRoad {
 public:
  explicit ModelQueryRunRoad(AppModel& model) : m_model(model) {}
  void run(const QString& tabID) override;
  void runStatement(std::int64_t statement, const QString& tabID) override;
  void stop(const QString& tabID) override;
  QString lastRunSummary(const QString& tabID) const override;

 private:
  AppModel& m_model;
};

}  // namespace Wendrift
