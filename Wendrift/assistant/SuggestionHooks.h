#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include <WendriftKit/Continuation.h>
#include <WendriftKit/Task.h>

#include "parameters/ParamToolError.h"
#include "records/ConnectionPermissions.h"
#include "records/SessionTab.h"

namespace Wendrift {

// What the editor's and the notebook's suggestion flows both ask of the application.
struct SuggestionHooks {
  std::function<std::optional<SessionTab>(const QString& tabID)> tab;
  std::function<ToolPermission(const QString& tabID)> writeEditorLevel;
  std::function<ParamToolResult<QString>(const QList<nlohmann::json>& specs, const QString& tabID)> applyParameterSpecs;
  std::function<bool(const QList<nlohmann::json>& specs, const QString& tabID)> specsChangeParameters;
  // Whether the specs add or change an option query (which runs on the user's connection).
  std::function<bool(const QList<nlohmann::json>& specs, const QString& tabID)> specsChangeOptionQueries;
  std::function<void(const QString& text, const QString& chatID)> setTurnEndDirective;
  std::function<void(const QString& ref, const QString& tabID)> notify;
  std::function<void(const QString& ref)> dismissNotice;
};

inline bool hasSuggestionSpecs(const std::optional<QList<nlohmann::json>>& specs) { return specs && !specs->isEmpty(); }

// Applies the specs and says how it went (" Applied …." or why not); empty without specs.
QString applySuggestionParameters(const SuggestionHooks& hooks, const std::optional<QList<nlohmann::json>>& specs,
                                  const QString& tabID);

// The one wait of a staged suggestion's tool: the text the box is resumed with (by a decision,
// a dismissal, …; the first resume counts). A cancelled wait ends at once with `dismissal` and
// then runs `dismissLater` on the caller's executor, to take the staged entry away.
WendriftKit::Task<QString> awaitSuggestionOutcome(WendriftKit::Continuation<QString> box, QString dismissal,
                                                  std::function<void()> dismissLater);

// What a chat hears when another chat's suggestion for the document waits for review.
QString suggestionBusyDocumentText();

}  // namespace Wendrift
