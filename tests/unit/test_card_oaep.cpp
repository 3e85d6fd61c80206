// OAEP decoding of raw RSA results, against OpenSSL's own OAEP encryption
// and against blocks masked by hand around a malformed padding.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "ReferenceCrypto.h"
#include "TestRsaKeys.h"
#include "smart_card/OaepDecode.h"

using namespace kalshift::smart_card;

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

Pkey LoadKey(const std::string& pem, bool isPrivate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  return Pkey(key, EVP_PKEY_free);
}

// OAEP with SHA-256 for hash and MGF1, empty label.
std::string OaepEncrypt(const std::string& message) {
  Pkey key = LoadKey(SharedTestRsaKey(0).publicPem, false);
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()), 1);
  std::string out(256, '\0');
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  out.resize(n);
  return out;
}

// What a card's raw RSA operation returns: the full block, leading zero
// byte included.
std::string RawDecrypt(const std::string& cipher) {
  Pkey key = LoadKey(SharedTestRsaKey(0).privatePem, true);
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  std::string out(256, '\0');
  size_t n = out.size();
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()),
            1);
  out.resize(n);
  return out;
}

int Decode(const std::string& block, std::string& message, uint32_t space = 2048) {
  std::string out(2048, '\0');
  uint32_t n = 12345;
  const int ok = OaepDecodeSha256(reinterpret_cast<const uint8_t*>(block.data()), static_cast<uint32_t>(block.size()),
                                  reinterpret_cast<uint8_t*>(out.data()), space, &n);
  message = out.substr(0, n);
  return ok;
}

TEST(OaepDecode, RecoversTheMessagesOfEveryLength) {
  // 0 bytes up to the most a 2048-bit key carries (256 - 2*32 - 2).
  for (size_t length : {size_t{0}, size_t{1}, size_t{40}, size_t{190}}) {
    const std::string message(length, static_cast<char>('a' + length % 26));
    const std::string block = RawDecrypt(OaepEncrypt(message));
    ASSERT_EQ(block.size(), 256u);
    std::string decoded;
    ASSERT_EQ(Decode(block, decoded), 1) << length;
    EXPECT_EQ(decoded, message);
  }
}

TEST(OaepDecode, RefusesEveryMalformedBlock) {
  const std::string good = RawDecrypt(OaepEncrypt("secret of the file"));
  struct Fault {
    const char* what;
    std::string block;
  };
  std::string leadingByte = good;
  leadingByte[0] = 1;
  std::string seedByte = good;
  seedByte[5] ^= 0x40;
  std::string labelHash = good;
  labelHash[40] ^= 0x01;  // inside the masked label hash
  std::string padding = good;
  padding[200] ^= 0x80;  // in the zero padding or the message: either way the structure breaks
  const Fault faults[] = {
      {"leading byte not zero", leadingByte}, {"masked seed changed", seedByte},
      {"label hash changed", labelHash},      {"padding changed", padding},
      {"all zero", std::string(256, '\0')},   {"too short for SHA-256", good.substr(0, 65)},
  };
  for (const Fault& f : faults) {
    std::string decoded;
    EXPECT_EQ(Decode(f.block, decoded), 0) << f.what;
    EXPECT_TRUE(decoded.empty()) << f.what;
  }
}

// Correctly masked blocks with the right label hash, so that only the
// padding between the label hash and the message is wrong: zero bytes up to
// a single 0x01 are all that may stand there.
TEST(OaepDecode, RefusesAPaddingWithAStrayByteOrWithoutTheSeparator) {
  const std::string labelHash = Sha256("");
  const std::string seed(32, '\x5a');
  const std::string message = "secret of the file";
  const size_t padding = 256 - 1 - 32 - 32 - 1 - message.size();
  const std::string zeros(padding, '\0');
  const struct {
    const char* what;
    std::string afterLabelHash;
    int decoded;
  } cases[] = {
      {"well formed", zeros + '\x01' + message, 1},
      {"stray byte first in the padding", '\x07' + zeros.substr(1) + '\x01' + message, 0},
      {"stray byte right before the separator", zeros.substr(1) + '\x02' + '\x01' + message, 0},
      {"stray 0xff inside the padding", zeros.substr(0, 50) + '\xff' + zeros.substr(51) + '\x01' + message, 0},
      {"no separator, zero bytes to the end", std::string(256 - 1 - 32 - 32, '\0'), 0},
  };
  for (const auto& c : cases) {
    const std::string block = OaepMaskByHand(seed, labelHash + c.afterLabelHash);
    ASSERT_EQ(block.size(), 256u) << c.what;
    std::string decoded;
    EXPECT_EQ(Decode(block, decoded), c.decoded) << c.what;
    EXPECT_EQ(decoded, c.decoded ? message : "") << c.what;
  }
}

TEST(OaepDecode, AMessageLongerThanTheOutputSpaceFails) {
  const std::string block = RawDecrypt(OaepEncrypt(std::string(48, 'k')));
  std::string decoded;
  EXPECT_EQ(Decode(block, decoded, 47), 0);
  EXPECT_EQ(Decode(block, decoded, 48), 1);
  EXPECT_EQ(decoded, std::string(48, 'k'));
}

}  // namespace
