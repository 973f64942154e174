#pragma once

#include <functional>
#include <memory>

namespace Wendrift {

// Tells when the network is back. Main thread: `onOnline` runs on it, for every report of an
// online state (no comparison with the previous one).
class Reachability {
 public:
  virtual ~Reachability() = default;
  virtual void start(std::function<void()> onOnline) = 0;
};

// Over the platform's network information (online = reachable); does nothing where the platform
// has no backend for it.
std::unique_ptr<Reachability> makeSystemReachability();

}  // namespace Wendrift
