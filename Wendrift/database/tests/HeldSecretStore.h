#pragma once

#include <future>
#include <optional>
#include <utility>

#include <QHash>
#include <QString>

#include "database/InMemorySecretStore.h"
#include "database/SecretStoring.h"

namespace Wendrift {

// A keyring that holds every write and removal until it is let go, as one waiting for its unlock
// prompt. Reads and key listings answer at once.
class HeldSecretStore final : public SecretStoring {
 public:
  ~HeldSecretStore() override { letGo(); }
  std::optional<QString> read(const QString& key) override { return m_inner.read(key); }
  void write(const QString& value, const QString& key) override {
    m_gate.wait();
    m_inner.write(value, key);
  }
  void remove(const QString& key) override {
    m_gate.wait();
    m_inner.remove(key);
  }
  QHash<QString, QString> allKeys() override { return m_inner.allKeys(); }
  void letGo() {
    if (!std::exchange(m_open, true)) m_promise.set_value();
  }

 private:
  InMemorySecretStore m_inner;
  std::promise<void> m_promise;
  std::shared_future<void> m_gate = m_promise.get_future().share();
  bool m_open = false;
};

}  // namespace Wendrift
