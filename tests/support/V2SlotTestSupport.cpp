/*
 * Helpers that make key material and v2 files ready for slot tests. Both public-key makers build
 * an OpenSSL key, one from a random modulus and one by real key generation, and turn it into text
 * with PublicPem, where an empty string means failure. The other two work on the v2 classes: one
 * flattens a slot list into comparable lines, the other opens a file and then unlocks it.
 */
#include "V2SlotTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "ReferenceCrypto.h"
#include "TestCommon.h"

namespace {

std::string PublicPem(EVP_PKEY* key) {
  std::string text;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The pointer refers to memory owned by the BIO, so the text must be copied before BIO_free.
    if (length > 0) text.assign(data, static_cast<size_t>(length));
  }
  BIO_free(bio);
  return text;
}

}  // namespace

std::string PublicPemFromModulus(int bits, const char* type) {
  BIGNUM* n = BN_new();
  BIGNUM* e = BN_new();
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  // The top-bit flag makes the modulus exactly `bits` long. The builder keeps only pointers to n
  // and e, so both must live until the parameters are made.
  if (n != nullptr && e != nullptr && build != nullptr && context != nullptr &&
      BN_rand(n, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) == 1 && BN_set_word(e, 65537) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1) {
    params = OSSL_PARAM_BLD_to_param(build);
  }
  if (params != nullptr && EVP_PKEY_fromdata_init(context) == 1) {
    (void)EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
  }
  std::string pem = key != nullptr ? PublicPem(key) : std::string();
  // These free functions accept null, so one cleanup path serves every failure above.
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(e);
  BN_free(n);
  return pem;
}

std::string EcPublicPem() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  std::string pem = key != nullptr ? PublicPem(key) : std::string();
  EVP_PKEY_free(key);
  return pem;
}

std::vector<std::string> SlotSummary(const kalshift::foundation::zqList<kalshift::v2::KeySlot>& slots) {
  std::vector<std::string> lines;
  for (const auto* node = slots.head; node != nullptr; node = node->next) {
    const auto& slot = node->element;
    const std::string data = StdString(slot.data);
    const std::string digest = Sha256(data);
    std::string hex;
    for (size_t i = 0; i < 4 && i < digest.size(); ++i) {
      static const char kHex[] = "0123456789abcdef";
      // Without the cast a byte above 127 could be negative where char is signed, and index before
      // the table.
      hex += kHex[static_cast<unsigned char>(digest[i]) >> 4];
      hex += kHex[static_cast<unsigned char>(digest[i]) & 15];
    }
    lines.push_back(std::to_string(slot.kind) + " '" + StdString(slot.userName) + "' " + std::to_string(data.size()) +
                    " " + hex);
  }
  return lines;
}

std::unique_ptr<kalshift::v2::KalmorV2File> UnlockedV2File(const std::string& path, const std::string& secret) {
  auto file = std::make_unique<kalshift::v2::KalmorV2File>();
  // EXPECT is used because ASSERT needs a function returning void. After a failure the test goes
  // on and still gets a non-null file.
  EXPECT_EQ(file->Open(path.c_str()), 1) << StdString(file->ErrorText());
  EXPECT_EQ(file->UnlockWithSecret(U8(secret), U32(secret.size())), 1) << StdString(file->ErrorText());
  return file;
}
