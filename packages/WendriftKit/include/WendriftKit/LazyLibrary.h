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

// Whether `fill` could fill `api` from the first of `candidates` (see openFirstLibrary); what failed
// is said in `failures`.
template <typename Api>
bool openLibraryApi(const std::vector<QString>& candidates, const char* (*fill)(void* handle, Api& api), Api& api,
                    QStringList& failures) {
  return openFirstLibrary(candidates, [&](void* handle) { return fill(handle, api); }, failures) != nullptr;
}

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

// A library's table in the enclosing namespace, from an X-macro list of the functions it needs:
// `Api` (one slot per function), `loadApi(candidates)` (the first candidate that opens with every
// function of the table; it throws, naming what failed, and the library stays loaded),
// `defaultLibraryCandidates()`, and `api()`, the table loaded at its first call by
// `detail::g_library` (which tries again at the next call after a failure). The loader's .cpp
// defines the functions and `detail::g_library`, filling the slots with WENDRIFT_LIBRARY_FILL.
#define WENDRIFT_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;
#define WENDRIFT_LIBRARY_API(FUNCTIONS)                                 \
  struct Api {                                                          \
    FUNCTIONS(WENDRIFT_LIBRARY_SLOT)                                    \
  };                                                                    \
  Api loadApi(const std::vector<QString>& candidates);                  \
  std::vector<QString> defaultLibraryCandidates();                      \
  namespace detail {                                                    \
  extern ::WendriftKit::LazyLibrary<Api> g_library;                     \
  }                                                                     \
  inline const Api& api() { return detail::g_library.get(); }

// One slot of `api` from `handle` (dlsym); returns the function's name from the enclosing
// function when the library lacks it.
#define WENDRIFT_LIBRARY_FILL(name)                                         \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(handle, #name)); \
  if (!api.name) return #name;
