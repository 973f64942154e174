#include <gtest/gtest.h>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"

namespace Wendrift {
namespace {

using namespace std::chrono_literals;
using ModelTest::ModelFixture;

class ParameterAutoRun : public ModelFixture {
 protected:
  void SetUp() override {
    AppModel& m = makeModel();
    layOut({ModelTest::profile("p")},
           {{"p", {ModelTest::tab("q"), ModelTest::tab("n", TabKind::notebook)}}}, "p", {{"p", "q"}});
    m.parametersService().setDocumentRunner([this](const QString& tabID, bool notebook) {
      runs.append(tabID + (notebook ? ":notebook" : ":query"));
    });
    DocumentParameter region{"r1", "region", ParamType::singleSelect, {"eu"}, {}};
    documents().parametersByTab.set({{"q", {region}}, {"n", {region}}});
  }

  DocumentStore& documents() { return model->documentStore(); }
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    executor.runUntilIdle();
  }

  QStringList runs;
};

TEST_F(ParameterAutoRun, DebouncedChangesRunOnceAfterTheLast) {
  for (int i = 0; i < 3; ++i) {
    documents().setLiveValue(QStringList{QString::number(i)}, "region", "q", true);
    advance(400ms);
  }
  EXPECT_TRUE(runs.isEmpty());
  advance(599ms);
  EXPECT_TRUE(runs.isEmpty());
  advance(1ms);
  EXPECT_EQ(runs, QStringList{"q:query"});
  EXPECT_FALSE(model->parametersService().hasPendingParameterAutoRun("q"));
  EXPECT_EQ(documents().liveParameterValuesByTab->value("q").value("region"), QStringList{"2"});
}

TEST_F(ParameterAutoRun, AnUndebouncedChangeReplacesThePendingRun) {
  documents().setLiveValue(QStringList{"a"}, "region", "n", true);
  documents().setLiveValue(QStringList{"b"}, "region", "n", false);
  EXPECT_EQ(runs, QStringList{"n:notebook"});
  advance(5s);
  EXPECT_EQ(runs, QStringList{"n:notebook"});
  // Clearing a value removes the name and still reacts.
  documents().setLiveValue(std::nullopt, "region", "n", false);
  EXPECT_FALSE(documents().liveParameterValuesByTab->value("n").contains("region"));
  EXPECT_EQ(runs.size(), 2);
}

TEST_F(ParameterAutoRun, SwitchedOffRunsOnlyWhenAsked) {
  documents().setLiveValue(QStringList{"a"}, "region", "q", true);
  model->parametersService().setParameterAutoRun(false, "q");
  EXPECT_FALSE(model->parametersService().hasPendingParameterAutoRun("q"));
  advance(2s);
  documents().setLiveValue(QStringList{"b"}, "region", "q", false);
  EXPECT_TRUE(runs.isEmpty());
  model->parametersService().applyStagedParameterValues({{"region", {"b"}}}, "q", true);
  EXPECT_EQ(runs, QStringList{"q:query"});
  model->parametersService().setParameterAutoRun(true, "q");
  advance(2s);
  EXPECT_EQ(runs, QStringList{"q:query"});
  EXPECT_EQ(model->parametersService().paramAutoRunOverrides->value("q", false), true);
}

TEST_F(ParameterAutoRun, StagedValuesWriteOnlyWhatChanged) {
  // Equal to the default: nothing written, nothing scheduled.
  model->parametersService().applyStagedParameterValues({{"region", {"eu"}}, {"unknown", {"x"}}}, "q", false);
  EXPECT_FALSE(documents().liveParameterValuesByTab->value("q").contains("region"));
  EXPECT_FALSE(model->parametersService().hasPendingParameterAutoRun("q"));
  model->parametersService().applyStagedParameterValues({{"region", {"us", "eu"}}}, "q", false);
  EXPECT_EQ(documents().liveParameterValuesByTab->value("q").value("region"), (QStringList{"us", "eu"}));
  EXPECT_TRUE(model->parametersService().hasPendingParameterAutoRun("q"));
  advance(1s);
  EXPECT_EQ(runs, QStringList{"q:query"});
  // The same texts in another order are a change.
  model->parametersService().applyStagedParameterValues({{"region", {"eu", "us"}}}, "q", false);
  EXPECT_TRUE(model->parametersService().hasPendingParameterAutoRun("q"));
  advance(1s);
  EXPECT_EQ(runs.size(), 2);
}

TEST(InlineOptionValues, SplitsAtEveryLineBreak) {
  EXPECT_EQ(ParametersService::inlineOptionValues(QString::fromUtf16(u"a\r\n\r\n  b \n\u2028c")), (QStringList{"a", "b", "c"}));
  EXPECT_TRUE(ParametersService::inlineOptionValues("\n \n\t\r\n").isEmpty());
  EXPECT_EQ(ParametersService::inlineOptionValues("x\x0b" "x\x0cy"), (QStringList{"x", "x", "y"}));
}

TEST_F(ParameterAutoRun, EditingDefinitions) {
  DocumentStore& d = documents();
  const DocumentParameter a{"a", "alpha", ParamType::text, {}, {}};
  const DocumentParameter b{"b", "beta", ParamType::text, {}, {}};
  d.parametersByTab.set({});
  d.addParameter(a, "t");
  d.addParameter(b, "t");
  d.moveParameter("a", 99, "t");
  EXPECT_EQ(d.parametersByTab->value("t"), (QList<DocumentParameter>{b, a}));
  d.moveParameter("a", -3, "t");
  EXPECT_EQ(d.parametersByTab->value("t"), (QList<DocumentParameter>{a, b}));
  DocumentParameter renamed = b;
  renamed.name = "gamma";
  d.updateParameter(renamed, "t");
  d.updateParameter({"zz", "x", ParamType::text, {}, {}}, "t");
  EXPECT_EQ(d.parameter("b", "t"), renamed);
  EXPECT_FALSE(d.parameter("zz", "t"));
  // Removing keeps the live value, so a parameter added again with the name finds it.
  d.liveParameterValuesByTab.set({{"t", {{"alpha", {"kept"}}}}});
  d.removeParameter("a", "t");
  d.removeParameter("a", "t");
  EXPECT_EQ(d.parametersByTab->value("t"), QList<DocumentParameter>{renamed});
  EXPECT_EQ(d.liveParameterValuesByTab->value("t").value("alpha"), QStringList{"kept"});
}

}  // namespace
}  // namespace Wendrift
