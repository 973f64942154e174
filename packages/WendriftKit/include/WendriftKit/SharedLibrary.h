#pragma once

// Opening a shared library at first use instead of at process start: every library linked into
// the program is mapped and relocated before main, whether the session uses it or not.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace WendriftKit {

// Opens the first of `candidates` (a path, or a bare file name for the loader's own search) for
// which `fill` finds what it needs: `fill` reads the handle's symbols and returns the first name
// it could not find, or null. The library found stays loaded for the process. Returns its handle,
// or null with one line per candidate in `failures` saying why it could not serve.
void* openFirstLibrary(const std::vector<QString>& candidates, const std::function<const char*(void* handle)>& fill,
                       QStringList& failures);

// A table of a library's functions, loaded at the first call of `get` (by `load`, which throws when
// the library cannot serve) and kept for the process. Callers racing wait for the first; after a
// failed load the next call tries again.
template <typename Api>
class LazyLibrary {
 public:
  constexpr explicit LazyLibrary(Api (*load)()) : m_load(load) {}

  const Api& get() {
    const Api* loaded = m_api.load(std::memory_order_acquire);
    return loaded ? *loaded : loadOnce();
  }

 private:
  const Api& loadOnce() {
    const std::lock_guard lock(m_loading);
    if (const Api* loaded = m_api.load(std::memory_order_acquire)) return *loaded;
    m_loaded = m_load();
    m_api.store(&m_loaded, std::memory_order_release);
    return m_loaded;
  }

  Api (*m_load)();
  std::atomic<const Api*> m_api{nullptr};
  std::mutex m_loading;
  Api m_loaded{};
};

}  // namespace WendriftKit
