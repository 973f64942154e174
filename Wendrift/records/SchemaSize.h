#pragma once

#include <cstdint>

namespace Wendrift {

// Bytes of a relation's heap, of its indexes and of its TOAST data.
struct SchemaSize {
  std::int64_t table = 0;
  std::int64_t index = 0;
  std::int64_t toast = 0;

  bool operator==(const SchemaSize&) const = default;
};

}  // namespace Wendrift
