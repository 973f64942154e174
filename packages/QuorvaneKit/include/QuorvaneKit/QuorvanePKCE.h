#pragma once

#include <QString>

namespace QuorvaneKit {

// One sign-in attempt's proof key (S256): the challenge and state go to the sign-in site, the
// verifier stays here until it goes to the broker with the code.
struct QuorvanePKCE {
  QString verifier;   // 32 random bytes, base64url without padding: 43 characters
  QString challenge;  // SHA-256 of the verifier's UTF-8 bytes, base64url: 43 characters
  QString state;      // 16 random bytes, base64url: 22 characters

  // A fresh pair. A failing random source stops the program rather than hand out a guessable
  // verifier.
  static QuorvanePKCE make();
  bool operator==(const QuorvanePKCE&) const = default;
};

QString randomURLSafeString(int byteCount);
QString pkceChallenge(const QString& verifier);

}  // namespace QuorvaneKit
