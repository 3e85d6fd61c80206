// Owning handles for the OpenSSL objects of the crypto start-up: a library
// context and a loaded provider.  Each releases its object when reset or
// destroyed.
#pragma once

#include <memory>

#include <openssl/crypto.h>
#include <openssl/provider.h>

struct LibraryContextFree {
  void operator()(OSSL_LIB_CTX* context) const { OSSL_LIB_CTX_free(context); }
};
using LibraryContextHandle = std::unique_ptr<OSSL_LIB_CTX, LibraryContextFree>;

struct ProviderUnload {
  void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, ProviderUnload>;
