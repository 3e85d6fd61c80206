// Owning handles for the key derivations of the v2 format: a fetched KDF
// and its context.  Each releases its object when reset or destroyed.
// (Ciphers, MACs and keys use the handles of crypto/OpenSslHandles.h.)
#pragma once

#include <memory>

#include <openssl/kdf.h>

struct KMKdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
using KMKdfHandle = std::unique_ptr<EVP_KDF, KMKdfFree>;

struct KMKdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using KMKdfContextHandle = std::unique_ptr<EVP_KDF_CTX, KMKdfContextFree>;
