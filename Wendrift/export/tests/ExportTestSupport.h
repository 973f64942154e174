#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>

#include <WendriftKit/Continuation.h>

#include "documents/DocumentStore.h"
#include "export/ExportService.h"
#include "notifications/NotificationsStore.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/Prompter.h"
#include "results/AnalysisEngine.h"
#include "results/AnalysisStore.h"
#include "results/tests/ResultsTestSupport.h"

namespace Wendrift::ModelTest {

using ResultsTest::contents;
using ResultsTest::writeFile;

inline const QString kExportTab = QStringLiteral("0190A1B2-C3D4-7E5F-8A9B-0000000000E1");

inline QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class ExportJobs : public ModelFixture {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    AppModel& m = makeModel();
    Connection conn = connection("c1");
    conn.name = "prod-db";
    m.connectionsService().connections.set({conn});
    Profile p = profile("p");
    p.name = "Sales Team";
    SessionTab t = tab(kExportTab, TabKind::query, "c1");
    t.title = "Q3 review";
    layOut({p}, {{"p", {t}}}, "p", {{"p", kExportTab}});
    m.ensureQueryDocument(kExportTab, "select 1");
    engine = await(m.analysisStore().engineForTab(kExportTab));
    ASSERT_TRUE(engine);
  }
  void TearDown() override {
    // A job left waiting on a held chain ends before the model goes.
    releaseChain();
    executor.runUntil([&] { return service().exportJobs().isEmpty(); }, std::chrono::seconds(60));
    engine.reset();
    ModelFixture::TearDown();
  }
  template <class T>
  T await(WendriftKit::Task<T> task) {
    return ResultsTest::wait(executor, std::move(task));
  }
  ExportService& service() { return model->service<ExportService>(); }
  void sql(const QString& statement) { ResultsTest::onEngine(*engine, [&] { engine->execute(statement); }); }

  // A result table `table` made by `select`, listed as the next statement of the tab's cell.
  ExportableResult addResult(const QString& table, const QString& select, std::int64_t rows = -1, std::int64_t cols = 1) {
    sql("CREATE TABLE \"" + table + "\" AS " + select);
    const QString cellID = model->documentStore().cells(kExportTab).first().id;
    CellOutput output = model->documentStore().runs().cellOutputs.value(cellID);
    StatementResult statement;
    statement.index = output.statements.size() + 1;
    statement.tableName = table;
    QueryResult result;
    for (std::int64_t c = 0; c < cols; ++c) result.columns.append(QString("c%1").arg(c));
    if (rows >= 0) result.totalRows = rows;
    statement.result = result;
    output.statements.append(statement);
    model->documentStore().runs().cellOutputs.set(cellID, output);
    return service().exportableResults(kExportTab).last();
  }
  static QList<ExportChoice> choose(const QList<std::pair<ExportableResult, QString>>& picked) {
    QList<ExportChoice> out;
    for (const auto& [result, name] : picked) out.append({result, name});
    return out;
  }
  std::optional<QString> start(const QList<ExportChoice>& choices, ExportFormat format,
                               ExcelLayout layout = ExcelLayout::separateFiles) {
    return await(service().startExport(kExportTab, choices, format, layout));
  }
  // Runs the job to its end; its history record.
  ExportRecord finish(const QString& jobID) {
    EXPECT_TRUE(executor.runUntil([&] { return !service().exportJobs().contains(jobID); }, std::chrono::seconds(120)));
    EXPECT_FALSE(model->service<ExportService>().runningExportByTab->contains(kExportTab));
    return service().exportHistory->isEmpty() ? ExportRecord{} : service().exportHistory->first();
  }
  std::optional<AppNotification> notification(const QString& id) const {
    for (const AppNotification& n : model->service<NotificationsStore>().all())
      if (n.id == id) return n;
    return std::nullopt;
  }
  // Holds the tab's run chain with a job of its own until releaseChain; `during` runs on the
  // engine's executor inside that job (an earlier run's commit).
  void holdChain(std::function<void()> during = {}) {
    WendriftKit::Continuation<void> gate = m_gate;
    auto e = engine;
    m_held = model->documentStore().runs().enqueueRun(kExportTab, false, [gate, e, during]() -> WendriftKit::Task<void> {
      return heldRun(gate, e, during);
    });
  }
  static WendriftKit::Task<void> heldRun(WendriftKit::Continuation<void> gate, std::shared_ptr<AnalysisEngine> e,
                                         std::function<void()> during) {
    co_await std::move(gate);
    if (during) co_await e->executor().run(during);
  }
  void releaseChain() {
    m_gate.resume();
    if (m_held.isValid()) executor.runUntil([&] { return m_held.isDone(); }, std::chrono::seconds(120));
  }

  std::shared_ptr<AnalysisEngine> engine;
  QString folder = ResultsTest::tempFolder("exports");
  WendriftKit::Continuation<void> m_gate;
  WendriftKit::Task<void> m_held;
};

}  // namespace Wendrift::ModelTest
