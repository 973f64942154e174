#include "assistant/SuggestionHooks.h"

#include "parameters/ParameterSpecs.h"

namespace Wendrift {

QString applySuggestionParameters(const SuggestionHooks& hooks, const std::optional<QList<nlohmann::json>>& specs,
                                  const QString& tabID) {
  if (!hasSuggestionSpecs(specs)) return QString();
  const ParamToolResult<QString> applied = hooks.applyParameterSpecs(*specs, tabID);
  if (const auto* failure = std::get_if<ParamToolError>(&applied)) return parameterChangesNote(failure->message, true);
  return parameterChangesNote(std::get<QString>(applied), false);
}

QString suggestionBusyDocumentText() {
  return QStringLiteral(
      "Another suggestion for this document is waiting for review — try again once the user has decided.");
}

}  // namespace Wendrift
