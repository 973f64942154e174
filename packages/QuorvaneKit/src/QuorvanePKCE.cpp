#include "QuorvaneKit/QuorvanePKCE.h"

#include <QByteArray>
#include <QtGlobal>

#include <WendriftKit/CryptoLibrary.h>

namespace QuorvaneKit {

namespace {

QString base64URL(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

QString randomURLSafeString(int byteCount) {
  QByteArray bytes(byteCount, '\0');
  if (byteCount > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), byteCount) != 1)
    qFatal("The secure random source failed; no sign-in key can be made.");
  return base64URL(bytes);
}

QString pkceChallenge(const QString& verifier) {
  const QByteArray input = verifier.toUtf8();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.constData(), std::size_t(input.size()), digest, &length, EVP_sha256(), nullptr) != 1)
    qFatal("SHA-256 is unavailable; no sign-in key can be made.");
  return base64URL(QByteArray(reinterpret_cast<const char*>(digest), int(length)));
}

QuorvanePKCE QuorvanePKCE::make() {
  QuorvanePKCE pair;
  pair.verifier = randomURLSafeString(32);
  pair.challenge = pkceChallenge(pair.verifier);
  pair.state = randomURLSafeString(16);
  return pair;
}

}  // namespace QuorvaneKit
