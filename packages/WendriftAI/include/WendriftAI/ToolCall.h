#pragma once

#include <QString>

namespace WendriftAI {

// One tool offered to the model. No provider's JSON: the wire formats translate it.
struct ToolSpec {
  // The name the model must call it by (snake_case, such as run_query).
  QString name;
  // What the tool does, for the model.
  QString description;
  // The JSON Schema of the tool's argument object, as JSON text.
  QString parametersJSON;
};

// One call the model asked for.
struct ToolCall {
  // The provider's id of the call; its result is matched to it by this id.
  QString id;
  QString name;
  // The arguments as JSON text, as the model produced them.
  QString argumentsJSON;

  bool operator==(const ToolCall&) const = default;
};

}  // namespace WendriftAI
