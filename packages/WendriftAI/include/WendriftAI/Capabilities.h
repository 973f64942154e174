#pragma once

namespace WendriftAI {

// What the assistant may do on a tab's connection.
struct Capabilities {
  bool readEditor = false;
  bool writeEditor = false;
  bool accessSchema = false;
  bool runQueries = false;

  bool operator==(const Capabilities&) const = default;
};

}  // namespace WendriftAI
