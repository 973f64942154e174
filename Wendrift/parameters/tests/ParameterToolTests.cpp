#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "documents/DocumentStore.h"
#include "model/AppModel.h"
#include "model/tests/ModelTestSupport.h"
#include "parameters/ParameterSpecs.h"

namespace Wendrift {
namespace {

using nlohmann::json;

QString messageOf(const ParamToolResult<DocumentParameter>& result) {
  const auto* error = std::get_if<ParamToolError>(&result);
  return error ? error->message : QString();
}

TEST(ParameterSpecs, ValidationMessages) {
  struct Case {
    const char* spec;
    const char* message;
  };
  const Case cases[] = {
      {R"({"type":"text"})", "each parameter needs a non-empty \"name\"."},
      {R"({"name":" \t","type":"text"})", "each parameter needs a non-empty \"name\"."},
      {R"({"name":"***","type":"text"})",
       "\"***\" has no valid identifier characters (letters/digits/underscore, not starting with a digit)."},
      {R"({"name":"a","type":"Text"})",
       "parameter \":a\" needs a \"type\" of text, number, boolean, singleSelect, multiSelect, dateRange, or datetime."},
      {R"({"name":"n","type":"number","min":5,"max":2})", "parameter \":n\" has min 5.0 above max 2.0."},
      {R"({"name":"n","type":"number","step":0})", "parameter \":n\" needs a positive \"step\"."},
      {R"({"name":"n","type":"number","default":["1","1e400"]})",
       "parameter \":n\" default \"1e400\" is not a finite number."},
      {R"({"name":"n","type":"number","default":"nan"})", "parameter \":n\" default \"nan\" is not a finite number."},
      {R"({"name":"n","type":"number","default":"abc"})", "parameter \":n\" default \"abc\" is not a finite number."},
      {R"({"name":"b","type":"boolean","default":"yes"})", "parameter \":b\" boolean default must be true or false."},
      {R"({"name":"d","type":"datetime","timeZone":"UTC+05:00"})",
       "parameter \":d\" has an unknown timeZone \"UTC+05:00\"."},
      {R"({"name":"s","type":"singleSelect","options":" \n "})",
       "parameter \":s\" needs \"options\" (a list) or an \"optionsQuery\"."},
      {R"({"name":"ok","type":"boolean","default":"TRUE"})", ""},
      {R"({"name":"ok","type":"datetime","timeZone":" Europe/Kiev "})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(messageOf(validateParameterSpecs(json::parse(c.spec), std::nullopt)), QString::fromUtf8(c.message));
  }
}

TEST(ParameterSpecs, WhatASpecBecomes) {
  auto valid = [](const char* text, std::optional<QString> id = std::nullopt) {
    auto result = validateParameterSpecs(json::parse(text), id);
    EXPECT_TRUE(std::holds_alternative<DocumentParameter>(result)) << messageOf(result).toStdString();
    return std::holds_alternative<DocumentParameter>(result) ? std::get<DocumentParameter>(result) : DocumentParameter{};
  };
  EXPECT_EQ(valid(R"({"name":" my-param 2","type":"text"})").name, "myparam2");
  EXPECT_EQ(valid(R"({"name":"2nd","type":"text"})").name, "nd");
  EXPECT_EQ(valid(R"({"name":"a","type":"text"})", QString("keep")).id, "keep");
  const QString fresh = valid(R"({"name":"a","type":"text"})").id;
  EXPECT_EQ(fresh.size(), 36);
  EXPECT_EQ(fresh, fresh.toUpper());
  EXPECT_TRUE(valid(R"({"name":"p","type":"dateRange","default":["now-1d"]})").defaultValue.isEmpty());
  EXPECT_EQ(valid(R"({"name":"p","type":"boolean","default":"TRUE"})").defaultValue, QStringList{"TRUE"});
  for (const auto& [timeout, expected] :
       std::vector<std::pair<const char*, std::int64_t>>{{"2", 5}, {"1000", 300}, {"\"30\"", 60}, {"42.9", 42}}) {
    const auto p = valid((std::string(R"({"name":"s","type":"singleSelect","optionsQuery":" SELECT 1 ","queryTimeoutSeconds":)") +
                          timeout + "}")
                             .c_str());
    EXPECT_EQ(p.config.queryTimeoutSeconds, expected) << timeout;
    EXPECT_EQ(p.config.querySQL, "SELECT 1");
  }
  EXPECT_EQ(valid(R"({"name":"s","type":"multiSelect","options":["a","b"]})").config.csvValues, "a\nb");
  const auto inline_ = valid(R"({"name":"s","type":"multiSelect","optionsQuery":"  ","options":"a\nb","hasAllOption":true})");
  EXPECT_EQ(inline_.config.optionSource, ParamConfig::OptionSource::csv);
  EXPECT_TRUE(inline_.config.hasAllOption);
  EXPECT_EQ(valid(R"({"name":"n","type":"number","default":[1e20, 3.0]})").defaultValue, (QStringList{"1e+20", "3"}));
  EXPECT_EQ(valid(R"({"name":"n","type":"number","min":"0x10"})").config.minValue, 16.0);

  const DocumentParameter range{"i", "period", ParamType::dateRange, {}, {}};
  EXPECT_EQ(parameterDescriptionLine(range), "- :period (dateRange) — use in SQL as :period_from / :period_to");
  EXPECT_EQ(parameterChangesNote("x", true), " The parameter changes could not be applied: x");
  EXPECT_EQ(parameterChangesNote("1 parameter(s): :a", false), " Applied 1 parameter(s): :a.");
  // A spec read back reproduces what specs carry.
  DocumentParameter select = valid(R"({"name":"r","type":"multiSelect","options":"a\nb","default":["a"]})");
  const auto again = validateParameterSpecs(json::parse(parameterSpec(select).dump()), select.id);
  EXPECT_EQ(std::get<DocumentParameter>(again), select);
}

TEST(ParameterSpecs, OptionQueriesWaitForTheUser) {
  const auto spec = json::parse(R"({"name":"r","type":"singleSelect","optionsQuery":"SELECT 1"})");
  const auto csv = json::parse(R"({"name":"r","type":"singleSelect","options":"a"})");
  DocumentParameter existing = std::get<DocumentParameter>(validateParameterSpecs(spec, QString("id")));
  EXPECT_TRUE(specsChangeOptionQueries({spec}, {}));
  EXPECT_FALSE(specsChangeOptionQueries({spec}, {existing}));
  EXPECT_FALSE(specsChangeOptionQueries({csv}, {}));
  existing.config.querySQL = "SELECT 2";
  EXPECT_TRUE(specsChangeOptionQueries({spec}, {existing}));
}

class ParameterTool : public ModelTest::ModelFixture {
 protected:
  void SetUp() override { makeModel(); }
  DocumentStore& documents() { return model->documentStore(); }
};

TEST_F(ParameterTool, ApplyMakesTheSpecsTheWholeSet) {
  const auto region = json::parse(R"({"name":"region","type":"singleSelect","options":["eu","us"]})");
  const auto since = json::parse(R"({"name":"since","type":"datetime"})");
  auto result = model->parametersService().applyParameterSpecs({region, since}, "t");
  ASSERT_TRUE(std::holds_alternative<QString>(result));
  EXPECT_EQ(std::get<QString>(result), "2 parameter(s): :region, :since");
  const QString regionID = documents().parametersByTab->value("t").at(0).id;

  // Same name keeps its id; order follows the specs; a missing name goes.
  const auto limit = json::parse(R"({"name":"limit","type":"number","default":"10"})");
  result = model->parametersService().applyParameterSpecs({limit, region}, "t");
  const auto after = documents().parametersByTab->value("t");
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[0].name, "limit");
  EXPECT_EQ(after[1].id, regionID);
  EXPECT_EQ(model->parametersService().parametersDescription("t"),
            "\n\nParameters:\n- :limit (number) default=10 — use in SQL as :limit\n"
            "- :region (singleSelect) — use in SQL as :region");

  // A duplicate fails before anything changes.
  result = model->parametersService().applyParameterSpecs({region, json::parse(R"({"name":"re-gion","type":"text"})")}, "t");
  EXPECT_EQ(std::get<ParamToolError>(result).message, "duplicate parameter name \":region\".");
  EXPECT_EQ(documents().parametersByTab->value("t"), after);

  EXPECT_EQ(std::get<QString>(model->parametersService().applyParameterSpecs({}, "t")), "no parameters");
  EXPECT_TRUE(documents().parametersByTab->value("t").isEmpty());
  EXPECT_TRUE(model->parametersService().parametersDescription("t").isEmpty());
}

TEST_F(ParameterTool, ChangeSets) {
  const auto region = json::parse(R"({"name":"region","type":"singleSelect","options":["eu"]})");
  model->parametersService().applyParameterSpecs({region}, "t");
  EXPECT_FALSE(model->parametersService().parameterSpecsChangeParameters({region}, "t"));
  // The only spec is invalid: it is skipped, so the tab's parameter would go.
  EXPECT_TRUE(model->parametersService().parameterSpecsChangeParameters({json::parse(R"({"name":"region","type":"bad"})")}, "t"));
  EXPECT_EQ(diffParameters(documents().parametersByTab->value("t"), {}),
            (QHash<QString, ParamChange>{{"region", ParamChange::removed}}));

  // Diff view: against the base version.
  model->diffViewTabs.set({"t"});
  EXPECT_FALSE(model->parametersService().parameterChanges("t"));
  DocumentVersion base;
  base.id = "v1";
  base.number = 1;
  base.parameters = {VersionParameter{"gone", ParamType::text, {}, {}},
                     VersionParameter{"region", ParamType::singleSelect, {"us"}, {}}};
  documents().versions().versionsByTab.set({{"t", {base}}});
  const auto changes = model->parametersService().parameterChanges("t");
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->changes,
            (QHash<QString, ParamChange>{{"gone", ParamChange::removed}, {"region", ParamChange::modified}}));
  ASSERT_EQ(changes->extraParameters.size(), 1);
  EXPECT_EQ(changes->extraParameters[0].id, "base:gone");
  model->diffViewTabs.set({});
  EXPECT_FALSE(model->parametersService().parameterChanges("t"));
}

}  // namespace
}  // namespace Wendrift
