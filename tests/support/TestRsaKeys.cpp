#include "TestRsaKeys.h"

#include <map>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "crypto/CryptoStartup.h"
#include "crypto/OpenSslHandles.h"

using namespace kalshift::crypto;

namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string PrivatePem(EVP_PKEY* key, const std::string& passphrase) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  CipherHandle cipher;
  if (!passphrase.empty()) {
    cipher.reset(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
    if (!cipher) return {};
  }
  const auto* pass = reinterpret_cast<const unsigned char*>(passphrase.data());
  if (PEM_write_bio_PrivateKey_ex(bio.get(), key, cipher.get(), passphrase.empty() ? nullptr : pass,
                                  static_cast<int>(passphrase.size()), nullptr, nullptr, CryptoLibraryContext(),
                                  nullptr) != 1) {
    return {};
  }
  return BioText(bio.get());
}

}  // namespace

TestRsaKeyPair MakeTestRsaKeyPair(int bits, const std::string& passphrase) {
  PkeyContextHandle context(EVP_PKEY_CTX_new_from_name(CryptoLibraryContext(), "RSA", nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0) {
    return {};
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(context.get(), &raw) <= 0) return {};
  PkeyHandle key(raw);

  TestRsaKeyPair pair;
  pair.privatePem = PrivatePem(key.get(), passphrase);
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (bio && PEM_write_bio_PUBKEY_ex(bio.get(), key.get(), CryptoLibraryContext(), nullptr) == 1) {
    pair.publicPem = BioText(bio.get());
  }
  if (pair.privatePem.empty() || pair.publicPem.empty()) return {};
  return pair;
}

const TestRsaKeyPair& SharedTestRsaKey(int index) {
  static std::map<int, TestRsaKeyPair> pairs;
  auto found = pairs.find(index);
  if (found == pairs.end() || found->second.privatePem.empty()) {
    found = pairs.insert_or_assign(index, MakeTestRsaKeyPair(2048)).first;
  }
  return found->second;
}

std::string EncryptTestPrivateKey(const std::string& privatePem, const std::string& passphrase) {
  BioHandle in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  if (!in) return {};
  PkeyHandle key(PEM_read_bio_PrivateKey_ex(in.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr));
  if (!key) return {};
  return PrivatePem(key.get(), passphrase);
}

std::string TraditionalEncryptedPrivateKey(const std::string& privatePem, const std::string& passphrase) {
  BioHandle in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  if (!in || passphrase.empty()) return {};
  PkeyHandle key(PEM_read_bio_PrivateKey_ex(in.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr));
  BioHandle out(BIO_new(BIO_s_mem()));
  if (!key || !out) return {};
  auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data()));
  if (PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), EVP_aes_256_cbc(), pass,
                                           static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
    return {};
  }
  return BioText(out.get());
}
