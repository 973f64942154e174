#include "assistant/SuggestionHooks.h"

#include <WendriftKit/CancellationParts.h>
#include <WendriftKit/Executor.h>

#include "parameters/ParameterSpecs.h"

namespace Wendrift {

QString applySuggestionParameters(const SuggestionHooks& hooks, const std::optional<QList<nlohmann::json>>& specs,
                                  const QString& tabID) {
  if (!hasSuggestionSpecs(specs)) return QString();
  const ParamToolResult<QString> applied = hooks.applyParameterSpecs(*specs, tabID);
  if (const auto* failure = std::get_if<ParamToolError>(&applied)) return parameterChangesNote(failure->message, true);
  return parameterChangesNote(std::get<QString>(applied), false);
}

WendriftKit::Task<QString> awaitSuggestionOutcome(WendriftKit::Continuation<QString> box, QString dismissal,
                                                  std::function<void()> dismissLater) {
  WendriftKit::Executor* home = WendriftKit::Executor::current();
  QString text = dismissal;
  try {
    WendriftKit::CancellationHandler onCancel([box, home, dismissal, dismissLater] {
      box.resume(dismissal);
      home->post(WendriftKit::detail::Job([dismissLater] { dismissLater(); }));
    });
    text = co_await std::move(box);
  } catch (...) {
    text = dismissal;
  }
  co_return text;
}

QString suggestionBusyDocumentText() {
  return QStringLiteral(
      "Another suggestion for this document is waiting for review — try again once the user has decided.");
}

}  // namespace Wendrift
