#pragma once

// OpenSSL's libcrypto, opened at its first use instead of at process start: it is among the
// largest libraries the loader would map and relocate before main, and a launch hashes and signs
// nothing before its first window (sync file names, the sign-in's key pair and the connection
// road's certificate check come later; libpq brings the library with it anyway).
//
// Every call of a function below (the ones the app uses) goes through one table filled by dlsym;
// the macros at the end send the plain names to it, so the callers read as OpenSSL's own API.
// Included in place of OpenSSL's headers. A function the app starts to use is added to the list
// (a call without an entry fails to link, since nothing in the app links the library itself).

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <WendriftKit/LazyLibrary.h>

// clang-format off
#define WENDRIFTKIT_CRYPTO_FUNCTIONS(X) \
  X(BIO_free) \
  X(BIO_new_mem_buf) \
  X(ERR_clear_error) \
  X(ERR_peek_last_error) \
  X(EVP_Digest) \
  X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex2) \
  X(EVP_DigestUpdate) \
  X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_MD_fetch) \
  X(EVP_sha256) \
  X(PEM_read_bio_X509) \
  X(RAND_bytes) \
  X(X509_free)
// clang-format on

namespace WendriftKit::Crypto {

// The table (see WENDRIFT_LIBRARY_API); `loadApi` and `api()` throw std::runtime_error naming
// what failed. The default candidates: the library the build found, then the loader's search.
WENDRIFT_LIBRARY_API(WENDRIFTKIT_CRYPTO_FUNCTIONS)

}  // namespace WendriftKit::Crypto

// The loader itself reads the names unreplaced.
#ifndef WENDRIFTKIT_CRYPTO_PLAIN_NAMES
// clang-format off
#define BIO_free (::WendriftKit::Crypto::api().BIO_free)
#define BIO_new_mem_buf (::WendriftKit::Crypto::api().BIO_new_mem_buf)
#define ERR_clear_error (::WendriftKit::Crypto::api().ERR_clear_error)
#define ERR_peek_last_error (::WendriftKit::Crypto::api().ERR_peek_last_error)
#define EVP_Digest (::WendriftKit::Crypto::api().EVP_Digest)
#define EVP_DigestFinal_ex (::WendriftKit::Crypto::api().EVP_DigestFinal_ex)
#define EVP_DigestInit_ex2 (::WendriftKit::Crypto::api().EVP_DigestInit_ex2)
#define EVP_DigestUpdate (::WendriftKit::Crypto::api().EVP_DigestUpdate)
#define EVP_MD_CTX_free (::WendriftKit::Crypto::api().EVP_MD_CTX_free)
#define EVP_MD_CTX_new (::WendriftKit::Crypto::api().EVP_MD_CTX_new)
#define EVP_MD_fetch (::WendriftKit::Crypto::api().EVP_MD_fetch)
#define EVP_sha256 (::WendriftKit::Crypto::api().EVP_sha256)
#define PEM_read_bio_X509 (::WendriftKit::Crypto::api().PEM_read_bio_X509)
#define RAND_bytes (::WendriftKit::Crypto::api().RAND_bytes)
#define X509_free (::WendriftKit::Crypto::api().X509_free)
// clang-format on
#endif
