#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace Wendrift {

// What the model last learned of a connection's reachability.
struct ConnectionHealth {
  // Reached; the latency of a health check in whole milliseconds, none when a query run reported it.
  struct Healthy {
    std::optional<std::int64_t> latencyMs;
    bool operator==(const Healthy&) const = default;
  };
  // The last attempt failed, with the text shown to the user.
  struct Down {
    QString message;
    bool operator==(const Down&) const = default;
  };
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  std::variant<Healthy, Down, Checking> value;

  bool isHealthy() const { return std::holds_alternative<Healthy>(value); }
  bool operator==(const ConnectionHealth&) const = default;

  // The palette slot of the status dot: "onlineDot" when healthy, "error" when down, "textFaint"
  // while checking and for a connection with no health value (none). The theme maps the slot to
  // its colour.
  static const char* dotColorSlot(const std::optional<ConnectionHealth>& health);
};

}  // namespace Wendrift
