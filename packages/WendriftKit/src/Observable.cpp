#include "WendriftKit/Observable.h"

#include <QCoreApplication>
#include <QThread>
#include <deque>
#include <thread>

#include "WendriftKit/Executor.h"

namespace WendriftKit {

namespace detail {

namespace {
// Static initialisation runs on the thread that starts the process.
const std::thread::id kStartThread = std::this_thread::get_id();
}  // namespace

void checkMainThread([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  auto* app = QCoreApplication::instance();
  const bool onMain = app ? QThread::currentThread() == app->thread() : std::this_thread::get_id() == kStartThread;
  Q_ASSERT_X(onMain, what, "observable model state is changed on the main thread only");
#endif
}

struct SubscriberList::Impl {
  struct Entry {
    SubscriptionID id;
    QPointer<QObject> context;
    std::function<void()> handler;
    bool active = true;
  };
  // A deque: subscribing during a notice appends without moving the entries being delivered, and
  // removed entries are only marked until no notice is under way.
  std::deque<Entry> entries;
  int delivering = 0;
  bool hasHoles = false;

  void compact() {
    if (delivering > 0 || !hasHoles) return;
    std::erase_if(entries, [](const Entry& entry) { return !entry.active || entry.context.isNull(); });
    hasHoles = false;
  }
};

namespace {
SubscriptionID nextSubscriptionID() {
  // Main thread only, like the lists themselves.
  static SubscriptionID next = 0;
  return ++next;
}
}  // namespace

SubscriberList::SubscriberList() : m_impl(std::make_shared<Impl>()) {}
SubscriberList::~SubscriberList() = default;
SubscriberList::SubscriberList(SubscriberList&&) noexcept = default;
SubscriberList& SubscriberList::operator=(SubscriberList&&) noexcept = default;

SubscriptionID SubscriberList::add(QObject* context, std::function<void()> handler) {
  const SubscriptionID id = nextSubscriptionID();
  m_impl->entries.push_back({id, QPointer<QObject>(context), std::move(handler), true});
  return id;
}

void SubscriberList::remove(SubscriptionID id) {
  for (auto& entry : m_impl->entries) {
    if (entry.id == id) {
      entry.active = false;
      m_impl->hasHoles = true;
    }
  }
  m_impl->compact();
}

namespace {
std::uint64_t g_handlerCalls = 0;
}  // namespace

std::uint64_t handlerCallCount() { return g_handlerCalls; }

void SubscriberList::notify(const bool& stop) const {
  // Held for the whole delivery: a handler may destroy the list's owner.
  std::shared_ptr<Impl> impl = m_impl;
  struct Delivering {
    Impl& impl;
    explicit Delivering(Impl& i) : impl(i) { ++impl.delivering; }
    ~Delivering() {
      --impl.delivering;
      impl.compact();
    }
  } delivering(*impl);
  const std::size_t count = impl->entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (stop) break;
    auto& entry = impl->entries[i];
    if (!entry.active) continue;
    if (entry.context.isNull()) {
      entry.active = false;
      impl->hasHoles = true;
      continue;
    }
#ifdef WENDRIFTKIT_COUNT_NOTICES
    ++g_handlerCalls;
#endif
    entry.handler();
  }
}

std::size_t SubscriberList::size() const {
  std::size_t count = 0;
  for (const auto& entry : m_impl->entries) {
    if (entry.active && !entry.context.isNull()) ++count;
  }
  return count;
}

}  // namespace detail

struct RefreshCoalescer::State {
  QPointer<QObject> context;
  std::function<void()> refresh;
  bool scheduled = false;

  void run() {
    if (!scheduled) return;
    scheduled = false;
    if (context.isNull()) return;
    refresh();
  }
};

RefreshCoalescer::RefreshCoalescer(QObject* context, std::function<void()> refresh)
    : m_state(std::make_shared<State>()) {
  m_state->context = context;
  m_state->refresh = std::move(refresh);
}

RefreshCoalescer::~RefreshCoalescer() = default;

void RefreshCoalescer::schedule() {
  if (m_state->scheduled) return;
  Executor* executor = Executor::current();
  if (!executor) return;
  m_state->scheduled = true;
  std::weak_ptr<State> weak = m_state;
  executor->post([weak] {
    if (auto state = weak.lock()) state->run();
  });
}

bool RefreshCoalescer::isScheduled() const { return m_state->scheduled; }

void RefreshCoalescer::flush() { m_state->run(); }

}  // namespace WendriftKit
