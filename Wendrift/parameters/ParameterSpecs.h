#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

#include "records/DocumentParameter.h"
#include "parameters/ParamToolError.h"

// Parameter specs: the JSON objects, one per parameter, in which the assistant and outside agents
// define and read a document's parameters. Pure functions; applying specs to a tab is
// ParametersService's (ParametersService+Tool.cpp).
namespace Wendrift {

// A text as is; a boolean "true"/"false"; an integer in decimal; a whole double below 2^63 in
// magnitude as that integer, another double in its shortest round-trip form; none otherwise.
std::optional<QString> specString(const nlohmann::json* value);
// A list's elements that have a text, in order; any other value with a text as one element.
QStringList specStringList(const nlohmann::json* value);
// A number, or a text the C locale's strtod reads whole (no leading white space); finite only.
std::optional<double> specNumber(const nlohmann::json* value);

// The parameter a spec stands for, with `keepID` as its id (else a new upper-case UUID), or the
// first failure's message. `spec` must be a JSON object; anything else fails on its name.
ParamToolResult<DocumentParameter> validateParameterSpecs(const nlohmann::json& spec,
                                                          const std::optional<QString>& keepID);

// What describes a parameter: name, type, default, markers, and the keys its type carries.
nlohmann::ordered_json parameterSpec(const DocumentParameter& parameter);
// "- :name (type) default=a, b — use in SQL as :m1 / :m2".
QString parameterDescriptionLine(const DocumentParameter& parameter);
// " Applied <summary>." or, `failed`, " The parameter changes could not be applied: <text>".
QString parameterChangesNote(const QString& text, bool failed);
// Whether applying the specs would set an option query, or change one, against `current`:
// such specs are applied only once the user accepts them, never at once, since an option query
// runs on the user's connection.
bool specsChangeOptionQueries(const QList<nlohmann::json>& specs, const QList<DocumentParameter>& current);

}  // namespace Wendrift
