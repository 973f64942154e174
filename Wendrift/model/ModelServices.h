#pragma once

#include <cassert>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace Wendrift {

// The services the model owns beyond its founding ones, one per type. A concern adds itself
// here from its own `AppModel+<Concern>.cpp` rather than as a member of the model, so concerns
// never meet in one header. Services go in reverse order of their making: a later service may
// hold references to earlier ones.
class ModelServices {
 public:
  ModelServices() = default;
  ModelServices(const ModelServices&) = delete;
  ModelServices& operator=(const ModelServices&) = delete;
  ~ModelServices() { clear(); }

  // Makes and keeps the service of type S; one per type.
  template <class S, class... Args>
  S& emplace(Args&&... args) {
    assert(!find<S>());
    auto owned = std::make_unique<S>(std::forward<Args>(args)...);
    S& service = *owned;
    m_entries.push_back(Entry{std::type_index(typeid(S)), &service, [](void* p) { delete static_cast<S*>(p); }});
    owned.release();
    return service;
  }

  // Keeps a service made elsewhere (one that needs its own making steps).
  template <class S>
  S& adopt(std::unique_ptr<S> owned) {
    assert(owned && !find<S>());
    S& service = *owned;
    m_entries.push_back(Entry{std::type_index(typeid(S)), owned.release(), [](void* p) { delete static_cast<S*>(p); }});
    return service;
  }

  template <class S>
  S* find() const {
    for (const Entry& entry : m_entries)
      if (entry.type == std::type_index(typeid(S))) return static_cast<S*>(entry.pointer);
    return nullptr;
  }

  template <class S>
  S& get() const {
    S* service = find<S>();
    assert(service);
    return *service;
  }

  // Destroys every service, the latest first.
  void clear() {
    while (!m_entries.empty()) {
      Entry entry = m_entries.back();
      m_entries.pop_back();
      entry.destroy(entry.pointer);
    }
  }

 private:
  struct Entry {
    std::type_index type;
    void* pointer;
    void (*destroy)(void*);
  };
  std::vector<Entry> m_entries;
};

}  // namespace Wendrift
