#pragma once

#include <QString>

#include <optional>

namespace WendriftAI {

// The reasoning settings of one request; an unstated field is a value of its own (the provider's
// or the wire format's default), distinct from false or an empty string. A request without
// reasoning settings carries no ReasoningRequest at all.
struct ReasoningRequest {
  std::optional<bool> enabled;
  // The effort word handed to the provider.
  std::optional<QString> effort;
  // True asks for no reasoning, whatever `enabled` says.
  std::optional<bool> system;

  bool operator==(const ReasoningRequest&) const = default;
};

}  // namespace WendriftAI
