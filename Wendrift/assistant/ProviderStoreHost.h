#pragma once

#include "store/PersistChange.h"

namespace Wendrift {

// What the provider store needs of the application: the write-behind persistence of the user's
// default provider and model (two rows of the settings table, written with the app-meta change).
// The store holds its host without ownership. Main thread only.
class ProviderStoreHost {
 public:
  virtual ~ProviderStoreHost() = default;
  // Queues the writes of one change; the values are read when it is written. Never throws.
  virtual void persistChange(const PersistChange& change) = 0;
};

}  // namespace Wendrift
