#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <WendriftKit/Clock.h>
#include <WendriftKit/Executor.h>

#include "activity/ActivityLog.h"
#include "database/LiveDatabase.h"
#include "documents/DocumentStore.h"
#include "parameters/ParameterSpecs.h"
#include "parameters/ParametersService.h"
#include "results/AnalysisStore.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The write-behind changes the service hands over, in order.
class RecordedChanges final : public ChangePersisting {
 public:
  void persistChange(const PersistChange& change) override { changes.append(change); }
  // The tabs of the ParamAutoRun changes.
  QStringList autoRunTabs() const {
    QStringList tabs;
    for (const PersistChange& change : changes) {
      if (const auto* autoRun = std::get_if<Persist::ParamAutoRun>(&static_cast<const PersistChangeValue&>(change)))
        tabs.append(autoRun->tab);
    }
    return tabs;
  }
  QList<PersistChange> changes;
};

// The service built alone over its own stores, clock, seam and hooks: no model.
class ParametersServiceAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    ParametersService::Hooks hooks;
    hooks.connection = [this](const QString& tabID) -> std::optional<Connection> {
      if (const auto it = connections.constFind(tabID); it != connections.cend()) return *it;
      return std::nullopt;
    };
    hooks.connectionReadiness = [this](const QString& tabID) {
      return ConnectionReadiness{ConnectionReadiness::NotReady{notReadyReason.value(tabID)}};
    };
    hooks.profileSnapshot = [](const QString&) { return std::optional(ProfileSnapshot{"p", "P", 0x336699}); };
    hooks.isNotebook = [this](const QString& tabID) { return notebooks.contains(tabID); };
    service = std::make_unique<ParametersService>(documents, analysis, database, log, clock, persisted, reviewTabs,
                                                  diffTabs, std::move(hooks));
    service->setDocumentRunner([this](const QString& tabID, bool notebook) {
      runs.append(tabID + (notebook ? ":notebook" : ":query"));
    });
  }
  void TearDown() override {
    service.reset();
    clock.advance(1h);
    executor.runUntilIdle();
  }
  void advance(std::chrono::milliseconds step) {
    clock.advance(step);
    executor.runUntilIdle();
  }
  static DocumentParameter queryParameter(const QString& sql) {
    DocumentParameter p{"r1", "region", ParamType::singleSelect, {}, {}};
    p.config.optionSource = ParamConfig::OptionSource::query;
    p.config.querySQL = sql;
    return p;
  }
  static Connection connection(const QString& id) {
    Connection c;
    c.id = id;
    c.name = QStringLiteral("Conn ") + id;
    return c;
  }
  template <class T>
  T wait(const WendriftKit::Task<T>& task) {
    EXPECT_TRUE(executor.runUntil([&] { return task.isDone(); }, 10s));
    return task.result();
  }

  WendriftKit::ManualExecutor executor;
  WendriftKit::ExecutorScope scope{executor};
  WendriftKit::ManualClock clock;
  DocumentStore documents;
  AnalysisStore analysis{clock};
  LiveDatabase database;
  ActivityLog log{[this] { return wallDateTime(clock); }};
  RecordedChanges persisted;
  WendriftKit::Observable<QSet<QString>> reviewTabs;
  WendriftKit::Observable<QSet<QString>> diffTabs;
  QHash<QString, Connection> connections;
  QHash<QString, QString> notReadyReason;
  QSet<QString> notebooks{"n"};
  QStringList runs;
  std::unique_ptr<ParametersService> service;
};

TEST_F(ParametersServiceAlone, AutoRunGoesThroughTheClockTheHooksAndTheSeam) {
  service->scheduleParameterAutoRun("q", false);
  service->scheduleParameterAutoRun("n", true);
  EXPECT_EQ(runs, QStringList{"q:query"});
  EXPECT_TRUE(service->hasPendingParameterAutoRun("n"));
  advance(999ms);
  EXPECT_EQ(runs, QStringList{"q:query"});
  advance(1ms);
  EXPECT_EQ(runs, (QStringList{"q:query", "n:notebook"}));
  EXPECT_FALSE(service->hasPendingParameterAutoRun("n"));
  EXPECT_TRUE(persisted.changes.isEmpty());

  // Off: persisted, the pending run cancelled, later changes run nothing.
  service->scheduleParameterAutoRun("q", true);
  service->setParameterAutoRun(false, "q");
  EXPECT_FALSE(service->hasPendingParameterAutoRun("q"));
  service->scheduleParameterAutoRun("q", false);
  advance(5s);
  EXPECT_EQ(runs.size(), 2);
  EXPECT_EQ(persisted.autoRunTabs(), QStringList{"q"});

  // A tab closed for good loses its pending run and its switch; only a switch it had is written.
  service->setParameterAutoRun(true, "q");
  service->scheduleParameterAutoRun("q", true);
  service->forgetTab("q");
  service->forgetTab("q");
  service->scheduleParameterAutoRun("n", true);
  service->forgetTab("n");
  EXPECT_FALSE(service->hasPendingParameterAutoRun("q"));
  EXPECT_FALSE(service->hasPendingParameterAutoRun("n"));
  EXPECT_TRUE(service->paramAutoRunOverrides->isEmpty());
  advance(5s);
  EXPECT_EQ(runs.size(), 2);
  EXPECT_EQ(persisted.autoRunTabs(), (QStringList{"q", "q", "q"}));
}

TEST_F(ParametersServiceAlone, CacheKeysAndOptionQueriesThatStopBeforeASession) {
  connections.insert("t", connection("c1"));
  connections.insert("down", connection("c2"));
  notReadyReason.insert("down", "Enter the password first.");
  DocumentParameter inlineParameter = queryParameter("SELECT 1");
  inlineParameter.config.optionSource = ParamConfig::OptionSource::csv;

  EXPECT_EQ(service->parameterOptionsCacheKey(queryParameter(" SELECT 1 \n"), "t"),
            QString("c1") + QChar(0x0001) + "SELECT 1");
  EXPECT_FALSE(service->parameterOptionsCacheKey(queryParameter("SELECT 1"), "none"));
  EXPECT_FALSE(service->parameterOptionsCacheKey(inlineParameter, "t"));

  struct Case {
    const char* sql;
    const char* tab;
    const char* error;
  };
  const Case cases[] = {
      {" \n ", "t", "Enter a query first."},
      {"SELECT 1", "none", "No connection selected on this tab."},
      {"SELECT 1", "down", "Enter the password first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    const ParamOptionsOutcome outcome = wait(service->runParameterOptionQuery(queryParameter(c.sql), c.tab));
    EXPECT_EQ(outcome.error, QString(c.error));
    EXPECT_FALSE(outcome.count);
  }
  EXPECT_TRUE(service->paramQueryOps.isEmpty());
  EXPECT_TRUE(log.events->isEmpty());
}

TEST_F(ParametersServiceAlone, SpecsAndChangeSetsReadTheDocumentsAndTheGivenTabSets) {
  const auto region = std::get<DocumentParameter>(
      validateParameterSpecs(json::parse(R"({"name":"region","type":"text"})"), QString("keep")));
  documents.parametersByTab.set({{"t", {region}}});
  struct Case {
    std::vector<const char*> specs;
    const char* error;  // empty: valid
  };
  const Case cases[] = {
      {{R"({"name":"re-gion","type":"text"})", R"({"name":"other","type":"boolean"})"}, ""},
      {{R"({"name":"region","type":"text"})", R"({"name":"regi on","type":"text"})"},
       "duplicate parameter name \":region\"."},
      {{R"({"name":"ok","type":"text"})", R"({"name":"n","type":"number","step":0})"},
       "parameter \":n\" needs a positive \"step\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specs.front());
    QList<json> specs;
    for (const char* spec : c.specs) specs.append(json::parse(spec));
    const auto result = service->validatedParameters(specs, "t");
    if (*c.error) {
      ASSERT_TRUE(std::holds_alternative<ParamToolError>(result));
      EXPECT_EQ(std::get<ParamToolError>(result).message, QString::fromUtf8(c.error));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<QList<DocumentParameter>>(result));
    const auto& validated = std::get<QList<DocumentParameter>>(result);
    ASSERT_EQ(validated.size(), 2);
    // The tab's parameter of the same name keeps its id.
    EXPECT_EQ(validated[0].id, "keep");
    EXPECT_NE(validated[1].id, "keep");
  }
  EXPECT_EQ(service->parameterSpecs("t").size(), 1);
  EXPECT_FALSE(service->parameterSpecsChangeParameters({json::parse(R"({"name":"region","type":"text"})")}, "t"));

  // The change set follows the diff-view set the service was given.
  DocumentVersion base;
  base.id = "v1";
  base.number = 1;
  base.parameters = {VersionParameter{"region", ParamType::number, {}, {}}};
  documents.versions().versionsByTab.set({{"t", {base}}});
  EXPECT_FALSE(service->parameterChanges("t"));
  reviewTabs.set({"t"});
  EXPECT_FALSE(service->parameterChanges("t"));
  diffTabs.set({"t"});
  const auto changes = service->parameterChanges("t");
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->changes, (QHash<QString, ParamChange>{{"region", ParamChange::modified}}));
  EXPECT_TRUE(changes->extraParameters.isEmpty());
}

}  // namespace
}  // namespace Wendrift
