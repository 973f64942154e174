// Kept out of unity batches: it reads the API's names unreplaced.
#define WENDRIFTKIT_CRYPTO_PLAIN_NAMES
#include "WendriftKit/CryptoLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

#include "CryptoLibraryPath.h"

namespace WendriftKit::Crypto {

namespace {

const char* fillCryptoApi(void* handle, Api& api) {
  WENDRIFTKIT_CRYPTO_FUNCTIONS(WENDRIFT_LIBRARY_FILL)
  return nullptr;
}

}  // namespace

Api loadApi(const std::vector<QString>& candidates) {
  Api api;
  QStringList failures;
  if (openLibraryApi(candidates, fillCryptoApi, api, failures)) return api;
  throw std::runtime_error((QStringLiteral("OpenSSL’s crypto library (libcrypto) could not be loaded (") +
                            failures.join(QStringLiteral("; ")) + QStringLiteral(")."))
                               .toStdString());
}

std::vector<QString> defaultLibraryCandidates() {
  return {QString::fromUtf8(kCryptoLibraryPath), QString::fromUtf8(kCryptoLibraryName)};
}

LazyLibrary<Api> detail::g_library([] { return loadApi(defaultLibraryCandidates()); });

}  // namespace WendriftKit::Crypto
