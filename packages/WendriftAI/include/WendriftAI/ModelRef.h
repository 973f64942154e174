#pragma once

#include <QString>

namespace WendriftAI {

// The API family of a provider; it travels with every reply request. Stored as its case name.
enum class ProviderKind { openai, anthropic };

// One model of one provider. A chat keeps it in its `modelID` in stored form (provider id, U+0001,
// model name).
struct ModelRef {
  QString providerID;
  QString model;

  bool operator==(const ModelRef&) const = default;
};

}  // namespace WendriftAI
