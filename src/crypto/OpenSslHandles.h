// Owning handles for OpenSSL objects: a library context, a loaded provider,
// fetched digests, ciphers, MACs and key derivations with their contexts,
// keys with their contexts, and memory BIOs.  Each releases its object when reset or
// destroyed.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>

namespace kalshift::crypto {

// Providers, digests and keys tied to this context must be released before it, so declare its
// handle ahead of theirs: C++ destroys members and locals in reverse order.
struct LibraryContextFree {
  void operator()(OSSL_LIB_CTX* context) const { OSSL_LIB_CTX_free(context); }
};
using LibraryContextHandle = std::unique_ptr<OSSL_LIB_CTX, LibraryContextFree>;

// Undoes one load of the provider, while the library context it was loaded into still exists.
struct ProviderUnload {
  void operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
};
using ProviderHandle = std::unique_ptr<OSSL_PROVIDER, ProviderUnload>;

// Drops one reference to a fetched digest. A pointer borrowed through one of OpenSSL's get0 calls
// must not be put in here, because the handle would give up a reference it does not own.
struct DigestFree {
  void operator()(EVP_MD* digest) const { EVP_MD_free(digest); }
};
using DigestHandle = std::unique_ptr<EVP_MD, DigestFree>;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContextHandle = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

struct CipherFree {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};
using CipherHandle = std::unique_ptr<EVP_CIPHER, CipherFree>;

// Freeing the context also clears what it holds, the key schedule included.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContextHandle = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
using MacHandle = std::unique_ptr<EVP_MAC, MacFree>;

// The context keeps its own reference to the EVP_MAC, so the two handles may go in either order.
struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using MacContextHandle = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

// Keys are reference counted: the key itself disappears when its last holder, such as a context
// made from it, lets go.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyHandle = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
using KdfHandle = std::unique_ptr<EVP_KDF, KdfFree>;

struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using KdfContextHandle = std::unique_ptr<EVP_KDF_CTX, KdfContextFree>;

// Frees this one BIO, not a chain linked to it, and leaves the bytes behind a BIO_new_mem_buf BIO
// alone.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioFree>;

}  // namespace kalshift::crypto
