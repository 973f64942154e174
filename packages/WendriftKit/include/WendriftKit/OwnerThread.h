#pragma once
#include <QtGlobal>
#include <thread>

namespace WendriftKit::detail {

// The thread an object that is not thread-safe was made on. `check` asserts, in debug builds,
// that the caller is on it: a call from another thread would race with the owner's own calls
// and corrupt the object without any sign.
class OwnerThread {
 public:
  OwnerThread() : m_thread(std::this_thread::get_id()) {}

  void check([[maybe_unused]] const char* what) const {
    Q_ASSERT_X(std::this_thread::get_id() == m_thread, what, "called off the thread that made the object");
  }

 private:
  std::thread::id m_thread;
};

}  // namespace WendriftKit::detail
