#include <QSet>

#include <nlohmann/json.hpp>

#include "documents/DocumentStore.h"
#include "parameters/ParametersService.h"
#include "parameters/ParameterSpecs.h"

namespace Wendrift {

ParamToolResult<QList<DocumentParameter>> ParametersService::validatedParameters(const QList<nlohmann::json>& specs,
                                                                         const QString& tabID) const {
  const QList<DocumentParameter> current = m_documents.parametersByTab->value(tabID);
  QList<DocumentParameter> validated;
  QSet<QString> names;
  for (const nlohmann::json& spec : specs) {
    std::optional<QString> keepID;
    if (spec.is_object() && spec.contains("name") && spec["name"].is_string()) {
      const QString name = sanitizeParameterName(QString::fromStdString(spec["name"].get<std::string>()));
      for (const DocumentParameter& parameter : current) {
        if (parameter.name == name) {
          keepID = parameter.id;
          break;
        }
      }
    }
    auto result = validateParameterSpecs(spec, keepID);
    if (auto* error = std::get_if<ParamToolError>(&result)) return *error;
    DocumentParameter& parameter = std::get<DocumentParameter>(result);
    if (names.contains(parameter.name))
      return ParamToolError{QStringLiteral("duplicate parameter name \":") + parameter.name + QStringLiteral("\".")};
    names.insert(parameter.name);
    validated.append(std::move(parameter));
  }
  return validated;
}

ParamToolResult<QString> ParametersService::applyParameterSpecs(const QList<nlohmann::json>& specs, const QString& tabID) {
  auto result = validatedParameters(specs, tabID);
  if (auto* error = std::get_if<ParamToolError>(&result)) return *error;
  const QList<DocumentParameter> validated = std::get<QList<DocumentParameter>>(result);
  DocumentStore& documents = m_documents;
  QSet<QString> names;
  for (const DocumentParameter& parameter : validated) names.insert(parameter.name);
  for (const DocumentParameter& parameter : documents.parametersByTab->value(tabID)) {
    if (!names.contains(parameter.name)) documents.removeParameter(parameter.id, tabID);
  }
  if (validated.isEmpty()) return QStringLiteral("no parameters");
  for (const DocumentParameter& parameter : validated) {
    if (documents.parameter(parameter.id, tabID)) documents.updateParameter(parameter, tabID);
    else documents.addParameter(parameter, tabID);
  }
  QStringList markers;
  for (qsizetype i = 0; i < validated.size(); ++i) {
    documents.moveParameter(validated[i].id, i, tabID);
    markers.append(u':' + validated[i].name);
  }
  return QString::number(validated.size()) + QStringLiteral(" parameter(s): ") + markers.join(QStringLiteral(", "));
}

QList<QString> ParametersService::parameterSpecs(const QString& tabID) const {
  QList<QString> specs;
  for (const DocumentParameter& parameter : m_documents.parametersByTab->value(tabID))
    specs.append(QString::fromStdString(parameterSpec(parameter).dump()));
  return specs;
}

QString ParametersService::parametersDescription(const QString& tabID) const {
  const QList<DocumentParameter> parameters = m_documents.parametersByTab->value(tabID);
  if (parameters.isEmpty()) return {};
  QStringList lines;
  for (const DocumentParameter& parameter : parameters) lines.append(parameterDescriptionLine(parameter));
  return QStringLiteral("\n\nParameters:\n") + lines.join(u'\n');
}

}  // namespace Wendrift
