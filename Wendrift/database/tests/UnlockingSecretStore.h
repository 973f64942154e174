#pragma once

#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "database/InMemorySecretStore.h"
#include "database/SecretStoring.h"

namespace Wendrift {

// A keyring waiting for its unlock: a call from a worker thread is answered only once the store
// is let go. A call on the main thread (the one that made the store) before that is answered at once but counted, since it
// would have held up the window; a worker still held after `patience` is answered and counted
// too (something on the main thread waited for it), so a fault fails the test instead of hanging.
class UnlockingSecretStore final : public SecretStoring {
 public:
  explicit UnlockingSecretStore(std::chrono::seconds patience = std::chrono::seconds(10)) : m_patience(patience) {}
  ~UnlockingSecretStore() override { letGo(); }

  std::optional<QString> read(const QString& key) override {
    hold();
    return m_inner.read(key);
  }
  void write(const QString& value, const QString& key) override {
    hold();
    m_inner.write(value, key);
  }
  void remove(const QString& key) override {
    hold();
    m_inner.remove(key);
  }
  QHash<QString, QString> allKeys() override {
    hold();
    return m_inner.allKeys();
  }

  void letGo() {
    if (!m_open.exchange(true)) m_promise.set_value();
  }
  // The keyring's contents, reached without waiting.
  InMemorySecretStore& inner() { return m_inner; }
  // Calls that held up the main thread: made on it, or waited for by it, before the unlock.
  int heldUpMainThread() const { return m_heldUp; }

 private:
  void hold() {
    if (m_open) return;
    if (std::this_thread::get_id() == m_mainThread) {
      ++m_heldUp;
      return;
    }
    if (m_gate.wait_for(m_patience) != std::future_status::ready) ++m_heldUp;
  }

  InMemorySecretStore m_inner;
  const std::thread::id m_mainThread = std::this_thread::get_id();
  const std::chrono::seconds m_patience;
  std::promise<void> m_promise;
  std::shared_future<void> m_gate = m_promise.get_future().share();
  std::atomic<bool> m_open = false;
  std::atomic<int> m_heldUp = 0;
};

}  // namespace Wendrift
