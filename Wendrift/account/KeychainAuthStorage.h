#pragma once

#include <QuorvaneKit/QuorvaneAuth.h>

namespace Wendrift {

class SecretStoring;

// The account-service session in the desktop keyring, through the app's secret store (service
// "com.wendrift.app", one item per key, never a file in the clear). A read that fails (a locked
// keyring, no Secret Service) is a failure, "keychain …", never "nothing stored", so a launch
// that cannot read the session does not take it for absent and write over it.
//
// Threads: any thread but the keyring's own; each call blocks until the keyring answers (the
// auth client calls it only on its storage executor).
class KeychainAuthStorage final : public QuorvaneKit::AuthSessionStorage {
 public:
  explicit KeychainAuthStorage(SecretStoring& secrets) : m_secrets(secrets) {}

  void store(const QString& key, const QByteArray& value) override;
  std::optional<QByteArray> retrieve(const QString& key) override;
  void remove(const QString& key) override;

 private:
  SecretStoring& m_secrets;
};

}  // namespace Wendrift
