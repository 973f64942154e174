#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace Wendrift {

// String-keyed secret storage. Keys: "conn:" + connection id (password), "rootca:" + connection id
// (private root certificate), "mcp:token", "quorvane:appKey:" + environment name.
//
// Threads: each implementation says which threads may call it; the model calls it on the main
// thread only.
class SecretStoring {
 public:
  virtual ~SecretStoring() = default;

  // The secret under the key, or none when there is none or it cannot be read. Never throws.
  virtual std::optional<QString> read(const QString& key) = 0;
  // The same, but a secret that is there and cannot be read (a locked keyring, no keyring
  // service) throws SecretStoreError instead of reading as absent: a caller that would otherwise
  // take the absence for a fact (and write over it) can tell the two apart. A store that cannot
  // fail to read answers as `read` does.
  virtual std::optional<QString> readChecked(const QString& key) { return read(key); }
  // Stores the secret under the key, replacing what was there. Throws SecretStoreError on failure;
  // the previous value is then left as it was.
  virtual void write(const QString& value, const QString& key) = 0;
  // Removes the key; a missing key is not an error. Throws SecretStoreError on failure.
  virtual void remove(const QString& key) = 0;
  // True for a store that never waits for anything (one in memory): the launch reads it in place
  // rather than aside.
  virtual bool answersAtOnce() const { return false; }
  // Every stored entry, key to secret. Entries without a readable value are skipped; a store that
  // cannot list its entries logs the failure and returns an empty map. Never throws.
  virtual QHash<QString, QString> allKeys() = 0;
};

}  // namespace Wendrift
