#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace WendriftKit {

// Identifies one subscription, for an early `unsubscribe`. 0 is never used.
using SubscriptionID = std::uint64_t;

namespace detail {

// Asserts, in debug builds, that the caller is on the main thread (the application's thread, or
// the thread that started the process when there is no application).
void checkMainThread(const char* what);
inline void assertMainThread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  checkMainThread(what);
#endif
}

// The subscriber calls every Observable and ObservableMap has made so far (main thread). Counted
// only in a build with the benchmarks, where they measure how far a change reaches; 0 elsewhere.
std::uint64_t handlerCallCount();

// One notice being delivered. A newer notice of the same value, started by a handler, marks the
// older ones superseded: the newer one reaches every subscriber, so the older stops. The owner's
// destruction marks them too, and says so, so that nothing of it is touched afterwards.
struct NoticeInFlight {
  bool superseded = false;
  bool ownerGone = false;
  NoticeInFlight* outer = nullptr;
};

// The subscribers of one observed value. A subscriber is skipped and forgotten once its context
// QObject is destroyed. Handlers may subscribe, unsubscribe, and even destroy the owner of the
// list while a notice is being delivered; subscribers added during a notice get the next one. A
// handler that throws stops the notice; the exception reaches the changing call and the list
// stays usable.
class SubscriberList {
 public:
  SubscriberList();
  ~SubscriberList();
  SubscriberList(SubscriberList&&) noexcept;
  SubscriberList& operator=(SubscriberList&&) noexcept;
  SubscriberList(const SubscriberList&) = delete;
  SubscriberList& operator=(const SubscriberList&) = delete;

  SubscriptionID add(QObject* context, std::function<void()> handler);
  void remove(SubscriptionID id);
  // Calls the handlers in subscription order; stops early once `stop` becomes true (a newer
  // notice, or the owner's destruction, sets it).
  void notify(const bool& stop) const;
  std::size_t size() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

// The subscribers of a keyed value: per key and to the whole. A notice is of one key (it reaches
// that key's subscribers, then the whole ones) or of the whole (every key's, then the whole
// ones). A newer notice stops an older one still being delivered when it is whole or of the
// same key: the newer one reaches those subscribers itself. The owner holds it as a member, so
// that its destruction during a notice stops the notice.
template <class K>
class KeyedSubscribers {
 public:
  KeyedSubscribers() = default;
  ~KeyedSubscribers() {
    for (auto* current = m_inFlight; current; current = current->outer) {
      current->notice.superseded = current->notice.ownerGone = true;
    }
  }
  KeyedSubscribers(const KeyedSubscribers&) = delete;
  KeyedSubscribers& operator=(const KeyedSubscribers&) = delete;

  SubscriptionID addKey(QObject* context, const K& key, std::function<void()> handler) {
    SubscriptionID id = m_perKey[key].add(context, std::move(handler));
    m_keyOf[id] = key;
    return id;
  }
  SubscriptionID addWhole(QObject* context, std::function<void()> handler) {
    return m_all.add(context, std::move(handler));
  }
  void remove(SubscriptionID id) {
    auto it = m_keyOf.find(id);
    if (it == m_keyOf.end()) {
      m_all.remove(id);
      return;
    }
    auto list = m_perKey.find(it->second);
    if (list != m_perKey.end()) {
      list->second.remove(id);
      if (list->second.size() == 0) m_perKey.erase(list);
    }
    m_keyOf.erase(it);
  }
  std::size_t size() const {
    std::size_t count = m_all.size();
    for (const auto& [key, list] : m_perKey) count += list.size();
    return count;
  }
  // The key of the notice being delivered; null outside a notice or in a whole one.
  const K* noticeKey() const { return m_inFlight ? m_inFlight->key : nullptr; }

  // Delivers a notice of `key`, or of the whole when it is null.
  void notify(const K* key) {
    // The key is copied: a handler may change or remove what `key` refers to.
    std::optional<K> copied;
    if (key) copied = *key;
    KeyNotice current{copied ? &*copied : nullptr, {}, m_inFlight};
    for (auto* older = m_inFlight; older; older = older->outer) {
      if (!current.key || (older->key && !(*older->key < *current.key) && !(*current.key < *older->key))) {
        older->notice.superseded = true;
      }
    }
    m_inFlight = &current;
    try {
      // A key's list may go during its notice (a handler unsubscribes its last subscriber): its
      // entries are kept until the notice ends, all inactive by then.
      if (current.key) {
        auto it = m_perKey.find(*current.key);
        if (it != m_perKey.end()) it->second.notify(current.notice.superseded);
      } else {
        std::vector<K> keys;
        keys.reserve(m_perKey.size());
        for (const auto& [subscribed, list] : m_perKey) keys.push_back(subscribed);
        for (const K& subscribed : keys) {
          if (current.notice.superseded) break;
          auto it = m_perKey.find(subscribed);
          if (it != m_perKey.end()) it->second.notify(current.notice.superseded);
        }
      }
      if (current.notice.ownerGone) return;
      if (!current.notice.superseded) m_all.notify(current.notice.superseded);
    } catch (...) {
      if (!current.notice.ownerGone) m_inFlight = current.outer;
      throw;
    }
    if (!current.notice.ownerGone) m_inFlight = current.outer;
  }

 private:
  struct KeyNotice {
    const K* key;  // null: the whole value
    NoticeInFlight notice;
    KeyNotice* outer;
  };

  std::map<K, SubscriberList> m_perKey;
  std::map<SubscriptionID, K> m_keyOf;
  SubscriberList m_all;
  KeyNotice* m_inFlight = nullptr;
};

}  // namespace detail

// What a change of an Observable tells of itself by default: nothing.
struct NoChangeDescription {};

// A value that views watch. `set` notifies only when the new value differs (`!=`); `modify`
// changes it in place and always notifies. Each subscription is tied to a context QObject and
// ends when that object is destroyed.
//
// A change may come with a description of itself (a `Change`, given to `set`), which reaches the
// handlers that take one with that change's notice alone: a view can then follow what happened
// (one row moved) instead of comparing the old value with the new. Changes made without one
// reach those handlers with null.
//
// A handler that sets the value again starts a newer notice; the older one then stops, so every
// subscriber sees each value it is shown once, and the last value last.
//
// Threads: main thread only (the thread of the model that owns it; asserted in debug builds);
// handlers run synchronously inside `set` / `modify`, on that thread.
template <class T, class Change = NoChangeDescription>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : m_value(std::move(initial)) {}
  ~Observable() {
    for (auto* notice = m_inFlight; notice; notice = notice->outer) notice->superseded = notice->ownerGone = true;
  }
  // Not movable: subscriptions refer to this object.
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return m_value; }
  const T& operator*() const { return m_value; }
  const T* operator->() const { return &m_value; }

  // Stores `value` and notifies, if it differs from the current value. True if it changed.
  bool set(T value) {
    detail::assertMainThread("Observable::set");
    if (!(value != m_value)) return false;
    ++m_changes;
    m_value = std::move(value);
    notify();
    return true;
  }

  // The same, the notice carrying `change` as the description of this change.
  bool set(T value, const Change& change) {
    detail::assertMainThread("Observable::set");
    if (!(value != m_value)) return false;
    ++m_changes;
    m_value = std::move(value);
    notify(&change);
    return true;
  }

  // Calls `change(T&)` on the value, then notifies, whether or not anything changed.
  template <class Modification>
  void modify(Modification&& change) {
    detail::assertMainThread("Observable::modify");
    ++m_changes;
    std::forward<Modification>(change)(m_value);
    notify();
  }

  // Calls `handler()`, `handler(const T&)` or `handler(const Change*)` (the description of the
  // change, null for one made without) after each notice while `context` lives. `context` must
  // not be null.
  template <class Handler>
  SubscriptionID subscribe(QObject* context, Handler handler) {
    if constexpr (std::is_invocable_v<Handler&, const T&>) {
      return m_subscribers.add(context, [this, handler = std::move(handler)]() mutable { handler(m_value); });
    } else if constexpr (std::is_invocable_v<Handler&, const Change*>) {
      return m_subscribers.add(context, [this, handler = std::move(handler)]() mutable { handler(m_change); });
    } else {
      return m_subscribers.add(context, std::function<void()>(std::move(handler)));
    }
  }
  void unsubscribe(SubscriptionID id) { m_subscribers.remove(id); }
  std::size_t subscriberCount() const { return m_subscribers.size(); }
  // How many changes the value has had: raised by every `set` that changes it and every `modify`
  // before the change is made, so that a handler can tell whether the notice it hears follows the
  // last one it heard or others came between (their notices stopped by newer ones).
  std::uint64_t changeCount() const { return m_changes; }

 private:
  void notify(const Change* change = nullptr) {
    for (auto* older = m_inFlight; older; older = older->outer) older->superseded = true;
    detail::NoticeInFlight notice{false, false, m_inFlight};
    const Change* const outerChange = std::exchange(m_change, change);
    m_inFlight = &notice;
    const auto restore = [&] {
      m_inFlight = notice.outer;
      m_change = outerChange;
    };
    try {
      m_subscribers.notify(notice.superseded);
    } catch (...) {
      if (!notice.ownerGone) restore();
      throw;
    }
    if (!notice.ownerGone) restore();
  }

  T m_value{};
  std::uint64_t m_changes = 0;
  detail::SubscriberList m_subscribers;
  detail::NoticeInFlight* m_inFlight = nullptr;
  // The description of the change whose notice is being delivered; null outside a notice and in
  // the notice of a change made without one.
  const Change* m_change = nullptr;
};

// A keyed map that views watch per key: a notice names the key that changed. `set` notifies only
// when the entry is new or differs; `modify` always notifies; `remove` notifies when an entry was
// there. Subscriptions are tied to a context QObject as with Observable.
//
// A handler that changes the same key again starts a newer notice for it, and the older notice
// of that key stops; notices of other keys all reach their subscribers.
//
// Threads: main thread only (asserted in debug builds); handlers run synchronously inside the
// changing call.
template <class K, class V>
class ObservableMap {
 public:
  using Map = std::map<K, V>;

  ObservableMap() = default;
  // Not movable: subscriptions refer to this object.
  ObservableMap(const ObservableMap&) = delete;
  ObservableMap& operator=(const ObservableMap&) = delete;

  const Map& entries() const { return m_entries; }
  bool contains(const K& key) const { return m_entries.count(key) != 0; }
  std::size_t size() const { return m_entries.size(); }
  // The entry of `key`, or null. The pointer is valid until the map next changes.
  const V* find(const K& key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
  }
  // The entry of `key`, or a default-made value.
  V value(const K& key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? V{} : it->second;
  }
  // The entry of `key`, or `fallback`.
  V value(const K& key, const V& fallback) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? fallback : it->second;
  }

  // Stores `value` under `key`; notifies if the entry is new or differs. True if it changed.
  bool set(const K& key, V value) {
    detail::assertMainThread("ObservableMap::set");
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
      if (!(value != it->second)) return false;
      it->second = std::move(value);
    } else {
      m_entries.emplace(key, std::move(value));
    }
    notify(key);
    return true;
  }

  // Calls `change(V&)` on the entry of `key` (made default first if missing), then notifies.
  template <class Change>
  void modify(const K& key, Change&& change) {
    detail::assertMainThread("ObservableMap::modify");
    std::forward<Change>(change)(m_entries[key]);
    notify(key);
  }

  // Removes the entry of `key`; notifies if there was one. True if there was one.
  bool remove(const K& key) {
    detail::assertMainThread("ObservableMap::remove");
    if (m_entries.erase(key) == 0) return false;
    notify(key);
    return true;
  }

  // Calls `handler()` after each notice for `key` while `context` lives.
  SubscriptionID subscribe(QObject* context, const K& key, std::function<void()> handler) {
    return m_subscribers.addKey(context, key, std::move(handler));
  }
  // Calls `handler(key)` after each notice for any key while `context` lives.
  SubscriptionID subscribeAll(QObject* context, std::function<void(const K&)> handler) {
    return m_subscribers.addWhole(context,
                                  [this, handler = std::move(handler)] { handler(*m_subscribers.noticeKey()); });
  }
  void unsubscribe(SubscriptionID id) { m_subscribers.remove(id); }

 private:
  void notify(const K& key) { m_subscribers.notify(&key); }

  Map m_entries;
  detail::KeyedSubscribers<K> m_subscribers;
};

// A QHash that views watch as a whole or per key. Whole changes (`set`, `modify(change)`) reach
// every subscriber; a change of one entry (`modify(key, change)`, which must change no other
// entry) reaches the subscribers of that key and the whole-value subscribers only. Reading is as
// with Observable (`get`, `*`, `->`), so code that reads the whole hash needs nothing else.
//
// A newer notice stops an older one still being delivered when it is whole or of the same key:
// the newer one reaches those subscribers itself. Subscriptions are tied to a context QObject as
// with Observable.
//
// Threads: main thread only (asserted in debug builds); handlers run synchronously inside the
// changing call.
template <class K, class V>
class KeyedObservable {
 public:
  using Map = QHash<K, V>;

  KeyedObservable() = default;
  // Not movable: subscriptions refer to this object.
  KeyedObservable(const KeyedObservable&) = delete;
  KeyedObservable& operator=(const KeyedObservable&) = delete;

  const Map& get() const { return m_value; }
  const Map& operator*() const { return m_value; }
  const Map* operator->() const { return &m_value; }

  // Stores `value` and notifies everyone, if it differs from the current value. True if it changed.
  bool set(Map value) {
    detail::assertMainThread("KeyedObservable::set");
    if (!(value != m_value)) return false;
    ++m_changes;
    m_value = std::move(value);
    m_subscribers.notify(nullptr);
    return true;
  }

  // Calls `change(Map&)`, then notifies everyone.
  template <class Change>
  void modify(Change&& change) {
    detail::assertMainThread("KeyedObservable::modify");
    ++m_changes;
    std::forward<Change>(change)(m_value);
    m_subscribers.notify(nullptr);
  }

  // Calls `change(Map&)`, which changes only the entry of `key`, then notifies that key's
  // subscribers and the whole-value ones.
  template <class Change>
  void modify(const K& key, Change&& change) {
    detail::assertMainThread("KeyedObservable::modify");
    ++m_changes;
    std::forward<Change>(change)(m_value);
    m_subscribers.notify(&key);
  }

  // Calls `handler()` or `handler(const Map&)` after every notice while `context` lives.
  template <class Handler>
  SubscriptionID subscribe(QObject* context, Handler handler) {
    if constexpr (std::is_invocable_v<Handler&, const Map&>) {
      return m_subscribers.addWhole(context, [this, handler = std::move(handler)]() mutable { handler(m_value); });
    } else {
      return m_subscribers.addWhole(context, std::function<void()>(std::move(handler)));
    }
  }
  // Calls `handler()` after each whole notice and each notice of `key` while `context` lives.
  SubscriptionID subscribe(QObject* context, const K& key, std::function<void()> handler) {
    return m_subscribers.addKey(context, key, std::move(handler));
  }
  void unsubscribe(SubscriptionID id) { m_subscribers.remove(id); }
  std::size_t subscriberCount() const { return m_subscribers.size(); }
  // How many changes the value has had: raised by every `set` that changes it and every `modify`
  // before the change is made, so a change can be named from within it and its notice told apart
  // from any other (one made by a handler of its notice included).
  std::uint64_t changeCount() const { return m_changes; }

 private:
  Map m_value;
  std::uint64_t m_changes = 0;
  detail::KeyedSubscribers<K> m_subscribers;
};

// Turns any number of change notices into one refresh per executor turn: `schedule` queues the
// refresh on the current executor (the Qt event loop in the app) unless one is already queued.
// The refresh does not run once the context QObject or the coalescer itself is gone.
//
// Threads: main thread only.
class RefreshCoalescer {
 public:
  RefreshCoalescer(QObject* context, std::function<void()> refresh);
  ~RefreshCoalescer();
  RefreshCoalescer(const RefreshCoalescer&) = delete;
  RefreshCoalescer& operator=(const RefreshCoalescer&) = delete;

  void schedule();
  bool isScheduled() const;
  // Runs the refresh now if one is queued (the queued turn then does nothing).
  void flush();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace WendriftKit
