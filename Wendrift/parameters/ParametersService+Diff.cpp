#include <QSet>

#include <nlohmann/json.hpp>

#include "documents/DocumentStore.h"
#include "parameters/ParametersService.h"
#include "parameters/ParameterSpecs.h"

namespace Wendrift {

namespace {

// The valid specs as parameters; invalid ones are left out without a message.
QList<DocumentParameter> validSpecs(const QList<nlohmann::json>& specs) {
  QList<DocumentParameter> parameters;
  for (const nlohmann::json& spec : specs) {
    auto result = validateParameterSpecs(spec, std::nullopt);
    if (auto* parameter = std::get_if<DocumentParameter>(&result)) parameters.append(std::move(*parameter));
  }
  return parameters;
}

QList<DocumentParameter> notNamedIn(const QList<DocumentParameter>& parameters, const QList<DocumentParameter>& others) {
  QSet<QString> names;
  for (const DocumentParameter& other : others) names.insert(other.name);
  QList<DocumentParameter> result;
  for (const DocumentParameter& parameter : parameters) {
    if (!names.contains(parameter.name)) result.append(parameter);
  }
  return result;
}

}  // namespace

bool ParametersService::parameterSpecsChangeParameters(const QList<nlohmann::json>& specs, const QString& tabID) const {
  return !diffParameters(m_documents.parametersByTab->value(tabID), validSpecs(specs)).isEmpty();
}

std::optional<ParameterChangeSet> ParametersService::parameterChanges(const QString& tabID) const {
  const QList<DocumentParameter> current = m_documents.parametersByTab->value(tabID);
  if (m_suggestionReviewTabs->contains(tabID)) {
    if (const auto specs = m_pendingSuggestionSpecs ? m_pendingSuggestionSpecs(tabID) : std::nullopt) {
      if (specs->isEmpty()) return std::nullopt;
      const QList<DocumentParameter> proposed = validSpecs(*specs);
      const auto changes = diffParameters(current, proposed);
      if (changes.isEmpty()) return std::nullopt;
      return ParameterChangeSet{changes, notNamedIn(proposed, current)};
    }
  }
  if (!m_diffViewTabs->contains(tabID)) return std::nullopt;
  const auto base = m_documents.versions().baseVersion(tabID);
  if (!base) return std::nullopt;
  QList<DocumentParameter> baseParameters;
  for (const VersionParameter& parameter : base->parameters) {
    baseParameters.append({QStringLiteral("base:") + parameter.name, parameter.name, parameter.type,
                           parameter.defaultValue, parameter.config});
  }
  const auto changes = diffParameters(baseParameters, current);
  if (changes.isEmpty()) return std::nullopt;
  return ParameterChangeSet{changes, notNamedIn(baseParameters, current)};
}

QString ParametersService::parameterChangeSummary(const QList<DocumentParameter>& before,
                                                  const QList<DocumentParameter>& after) {
  QHash<QString, const DocumentParameter*> earlier;
  QHash<QString, const DocumentParameter*> later;
  for (const auto& parameter : before) earlier.insert(parameter.id, &parameter);
  for (const auto& parameter : after) later.insert(parameter.id, &parameter);
  auto text = [](const QString& name, const char* what) {
    return QStringLiteral("Parameter \u201C") + name + QStringLiteral("\u201D was ") + QLatin1String(what);
  };
  for (const auto& parameter : before) {
    if (!later.contains(parameter.id)) return text(parameter.name, "deleted");
  }
  for (const auto& parameter : after) {
    if (!earlier.contains(parameter.id)) return text(parameter.name, "added");
  }
  for (const auto& parameter : after) {
    if (!(*earlier.value(parameter.id) == parameter)) return text(parameter.name, "updated");
  }
  return QStringLiteral("Parameters reordered");
}

}  // namespace Wendrift
