/*
 * Converts between PEM text and OpenSSL keys by way of memory BIOs. Both loaders give their
 * OpenSSL reader to LoadPem, which checks the text and sets up the passphrase; while parsing
 * encrypted text, the reader calls back into PemPassphraseCallback.
 */
#include "crypto/RsaPem.h"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto/CryptoStartup.h"

namespace kalshift::crypto {

namespace {

using PemReader = EVP_PKEY* (*)(BIO*, EVP_PKEY**, pem_password_cb*, void*, OSSL_LIB_CTX*, const char*);

PkeyHandle LoadPem(PemReader reader, const uint8_t* text, uint32_t length, PemPassphrase passphrase) {
  if (text == nullptr || length == 0 || length > kMaxPemLength) return nullptr;
  // The BIO reads the caller's bytes in place, so they must stay valid until the reader returns.
  // The length cap above keeps the cast to int exact.
  BioHandle bio(BIO_new_mem_buf(text, static_cast<int>(length)));
  if (!bio) return nullptr;
  pem_password_cb* callback = passphrase.Given() ? PemPassphraseCallback : nullptr;
  // Points at this function's own parameter, which outlives the reader call that uses it.
  void* userdata = passphrase.Given() ? &passphrase : nullptr;
  return PkeyHandle(reader(bio.get(), nullptr, callback, userdata, CryptoLibraryContext(), nullptr));
}

}  // namespace

int PemPassphraseCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
  if (buffer == nullptr || size <= 0 || userdata == nullptr) return 0;
  const PemPassphrase& passphrase = *static_cast<const PemPassphrase*>(userdata);
  // A passphrase of exactly `size` bytes still fits, because OpenSSL goes by the returned count
  // and needs no terminator.
  if (!passphrase.Given() || passphrase.length > static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, passphrase.bytes, passphrase.length);
  return static_cast<int>(passphrase.length);
}

PkeyHandle LoadPrivateKeyPem(const uint8_t* text, uint32_t length, PemPassphrase passphrase) {
  return LoadPem(PEM_read_bio_PrivateKey_ex, text, length, passphrase);
}

PkeyHandle LoadPublicKeyPem(const uint8_t* text, uint32_t length, PemPassphrase passphrase) {
  return LoadPem(PEM_read_bio_PUBKEY_ex, text, length, passphrase);
}

std::string PrivateKeyTypeName(const uint8_t* text, uint32_t length, PemPassphrase passphrase) {
  PkeyHandle key = LoadPrivateKeyPem(text, length, passphrase);
  const char* name = key ? EVP_PKEY_get0_type_name(key.get()) : nullptr;
  // The text is copied into the string before `key` is released; the pointer itself is only
  // borrowed.
  return name != nullptr ? name : "";
}

int WritePublicKeyPem(EVP_PKEY* key, foundation::ByteBuffer& out) {
  out.Clear(true);
  if (key == nullptr) return 0;
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY_ex(bio.get(), key, CryptoLibraryContext(), nullptr) != 1) return 0;
  char* text = nullptr;
  // `text` points into the BIO's own memory, so it has to be copied out before `bio` is destroyed.
  const long length = BIO_get_mem_data(bio.get(), &text);
  if (length <= 0 || text == nullptr || static_cast<unsigned long>(length) > UINT32_MAX) return 0;
  if (out.Assign(text, static_cast<uint32_t>(length)) != 1) {
    out.Clear(true);
    return 0;
  }
  return 1;
}

}  // namespace kalshift::crypto
