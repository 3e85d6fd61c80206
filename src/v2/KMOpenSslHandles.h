// Owning handles for the OpenSSL objects of the v2 format: fetched ciphers
// and key derivations and their contexts.  Each releases its object when
// reset or destroyed.
#pragma once

#include <memory>

#include <openssl/evp.h>
#include <openssl/kdf.h>

struct KMCipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using KMCipherHandle = std::unique_ptr<EVP_CIPHER, KMCipherFree>;

struct KMCipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using KMCipherContextHandle = std::unique_ptr<EVP_CIPHER_CTX, KMCipherContextFree>;

struct KMKdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
using KMKdfHandle = std::unique_ptr<EVP_KDF, KMKdfFree>;

struct KMKdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using KMKdfContextHandle = std::unique_ptr<EVP_KDF_CTX, KMKdfContextFree>;

struct KMPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KMPkeyHandle = std::unique_ptr<EVP_PKEY, KMPkeyFree>;
