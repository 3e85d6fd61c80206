// RSA keys from PEM text and the RSA operations, with keys made by the real
// OpenSSL.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ForkRun.h"
#include "TestCommon.h"
#include "TestRsaKeys.h"
#include "crypto/CryptoStartup.h"
#include "crypto/RsaErrors.h"
#include "crypto/RsaKeyOperation.h"
#include "crypto/RsaPem.h"
#include "foundation/UString.h"
#include "v1/V1Errors.h"

using namespace kalshift::crypto;

namespace {

// Exercises the PEM loaders, the passphrase callback and the RSA operations with two shared key
// pairs that SetUp requires before a test body runs. Encrypt and Decrypt wrap the PEM-level calls
// and return code and output together; the last test works on loaded key handles through
// RsaKeyOperation instead. Tests that need a wrong key take pair 1, and those that need a
// protected key encrypt the private PEM of pair 0.
class V1Rsa : public CryptoTest {
 protected:
  void SetUp() override {
    CryptoTest::SetUp();
    // A failed ASSERT in the base SetUp leaves just that function, so the failure has to be looked
    // for here before the keys are touched.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(SharedTestRsaKey(0).privatePem.empty());
    ASSERT_FALSE(SharedTestRsaKey(1).privatePem.empty());
  }
};

// Return code and output of one RSA call; bytes is cut to the length the call reported.
struct Result {
  int code;
  std::string bytes;
};

// length starts at 0, so a call that fails without setting it yields empty bytes rather than 1024
// zeros.
Result Encrypt(const std::string& publicPem, const std::string& plain, int padding) {
  std::vector<uint8_t> out(1024, 0);
  uint32_t length = 0;
  int code = RsaPublicEncrypt(U8(publicPem), U32(publicPem.size()), U8(plain), U32(plain.size()), out.data(),
                              U32(out.size()), &length, padding, nullptr);
  return {code, std::string(reinterpret_cast<const char*>(out.data()), length)};
}

// Pass nullptr as passphrase for a key without one. The code tells a key that could not be read
// from a decryption that failed.
Result Decrypt(const std::string& privatePem, const std::string& input, int padding, PemPassphrase passphrase) {
  std::vector<uint8_t> out(2048, 0);
  uint32_t length = 0;
  int code = RsaPrivateDecrypt(U8(privatePem), U32(privatePem.size()), U8(input), U32(input.size()), out.data(),
                               U32(out.size()), &length, padding, passphrase);
  return {code, std::string(reinterpret_cast<const char*>(out.data()), length)};
}

TEST_F(V1Rsa, EncryptAndDecryptRoundTripWithBothPaddings) {
  const TestRsaKeyPair& key = SharedTestRsaKey(0);
  // 25 bytes with two zero bytes inside, so a text cut at a zero would not compare equal.
  const std::string plain = std::string("saltsalt") + std::string("secret\0with\0zeros", 17);
  for (int padding : {kRsaPkcs1Padding, kRsaOaepPadding}) {
    SCOPED_TRACE(padding);
    const Result wrapped = Encrypt(key.publicPem, plain, padding);
    ASSERT_EQ(wrapped.code, RSA_NO_ERROR);
    EXPECT_EQ(wrapped.bytes.size(), 256u) << "the modulus size of a 2048-bit key";
    EXPECT_NE(Encrypt(key.publicPem, plain, padding).bytes, wrapped.bytes) << "randomised padding";
    const Result back = Decrypt(key.privatePem, wrapped.bytes, padding, nullptr);
    ASSERT_EQ(back.code, RSA_NO_ERROR);
    EXPECT_EQ(back.bytes, plain);
  }
}

TEST_F(V1Rsa, AnotherKeyDoesNotRecoverThePlainText) {
  const std::string plain = "saltsalt-the-file-secret";
  // OAEP reports the failure.
  const Result oaep = Encrypt(SharedTestRsaKey(0).publicPem, plain, kRsaOaepPadding);
  ASSERT_EQ(oaep.code, RSA_NO_ERROR);
  EXPECT_EQ(Decrypt(SharedTestRsaKey(1).privatePem, oaep.bytes, kRsaOaepPadding, nullptr).code,
            RSA_ERROR_PRIVATE_KEY_DECRYPT);
  // PKCS#1 v1.5 may answer with a substitute plain text instead of an error.
  const Result v15 = Encrypt(SharedTestRsaKey(0).publicPem, plain, kRsaPkcs1Padding);
  ASSERT_EQ(v15.code, RSA_NO_ERROR);
  const Result wrong = Decrypt(SharedTestRsaKey(1).privatePem, v15.bytes, kRsaPkcs1Padding, nullptr);
  // With this padding RSA_NO_ERROR does not prove that the key was the right one. The test
  // therefore asks just that the real plain text does not come back; callers need a check of their
  // own on the result.
  EXPECT_TRUE(wrong.code == RSA_ERROR_PRIVATE_KEY_DECRYPT || (wrong.code == RSA_NO_ERROR && wrong.bytes != plain));
}

TEST_F(V1Rsa, EncryptedPrivateKeyNeedsTheRightPassphrase) {
  const TestRsaKeyPair& key = SharedTestRsaKey(0);
  const std::string protectedPem = EncryptTestPrivateKey(key.privatePem, "pass phrase");
  // Makes sure the PEM is really encrypted; with a plain one the wrong passphrases below would be
  // accepted.
  ASSERT_NE(protectedPem.find("ENCRYPTED"), std::string::npos);
  const Result wrapped = Encrypt(key.publicPem, "0123456789abcdef", kRsaPkcs1Padding);
  ASSERT_EQ(wrapped.code, RSA_NO_ERROR);

  const Result right = Decrypt(protectedPem, wrapped.bytes, kRsaPkcs1Padding, PemPassphrase::Text("pass phrase"));
  EXPECT_EQ(right.code, RSA_NO_ERROR);
  EXPECT_EQ(right.bytes, "0123456789abcdef");
  // A changed last letter, a trailing space, a prefix and the empty text: close misses that
  // comparing a part, trimming or ignoring case would let through. They fail while the key is
  // read, before any decryption.
  for (const char* wrong : {"pass phrasE", "pass phrase ", "pass", ""}) {
    EXPECT_EQ(Decrypt(protectedPem, wrapped.bytes, kRsaPkcs1Padding, PemPassphrase::Text(wrong)).code,
              RSA_ERROR_PRIVATE_KEY_READ)
        << "[" << wrong << "]";
  }
  // A passphrase given for a key that has none does no harm.
  EXPECT_EQ(Decrypt(key.privatePem, wrapped.bytes, kRsaPkcs1Padding, PemPassphrase::Text("unused")).code,
            RSA_NO_ERROR);
}

// A passphrase is taken whole, by its length: a zero byte in it is one of
// its bytes, not its end.
TEST_F(V1Rsa, PassphraseWithAZeroByteIsTakenWhole) {
  const TestRsaKeyPair& key = SharedTestRsaKey(0);
  const std::string phrase("pass\0junk", 9);
  const std::string wholePem = EncryptTestPrivateKey(key.privatePem, phrase);
  // This key is protected with what a cut at the zero byte would leave. The nine-byte phrase must
  // open wholePem and fail on cutPem, and "pass" must fail on wholePem, so a cut on either side is
  // caught.
  const std::string cutPem = EncryptTestPrivateKey(key.privatePem, "pass");
  ASSERT_FALSE(wholePem.empty());
  ASSERT_FALSE(cutPem.empty());
  const Result wrapped = Encrypt(key.publicPem, "0123456789abcdef", kRsaPkcs1Padding);
  ASSERT_EQ(wrapped.code, RSA_NO_ERROR);
  // Built from pointer and length, because a C string would end at the zero byte.
  const PemPassphrase whole(phrase.data(), phrase.size());
  EXPECT_EQ(Decrypt(wholePem, wrapped.bytes, kRsaPkcs1Padding, whole).code, RSA_NO_ERROR);
  EXPECT_EQ(Decrypt(cutPem, wrapped.bytes, kRsaPkcs1Padding, whole).code, RSA_ERROR_PRIVATE_KEY_READ);
  EXPECT_EQ(Decrypt(wholePem, wrapped.bytes, kRsaPkcs1Padding, PemPassphrase::Text("pass")).code,
            RSA_ERROR_PRIVATE_KEY_READ);
}

TEST_F(V1Rsa, EncryptedPrivateKeyWithoutPassphraseFailsWithoutATerminal) {
  // Without a passphrase no callback is installed; OpenSSL's own prompt
  // finds no terminal in a new session, reads an empty standard input and
  // reading the key fails.
  const std::string protectedPem = EncryptTestPrivateKey(SharedTestRsaKey(0).privatePem, "pass phrase");
  // The unprotected key is loaded in the same child to show that the refusal comes from the
  // missing passphrase and not from the child's surroundings.
  const std::string pem = SharedTestRsaKey(0).privatePem;
  // A child process, since setsid and the replaced standard input would otherwise stay with the
  // test runner. Checks go through ChildChecks because a gtest failure recorded in the child would
  // not reach the parent.
  ForkResult r = ForkRun([&](ChildChecks& c) {
    ::setsid();
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    c.Check(!LoadPrivateKeyPem(U8(protectedPem), U32(protectedPem.size()), nullptr), "protected key loaded");
    c.Check(LoadPrivateKeyPem(U8(pem), U32(pem.size()), nullptr) != nullptr, "plain key not loaded");
  });
  // The result of the child's two checks arrives here.
  EXPECT_TRUE(ChildPassed(r));
}

TEST_F(V1Rsa, PemLoadersRefuseBadTexts) {
  const TestRsaKeyPair& key = SharedTestRsaKey(0);
  EXPECT_FALSE(LoadPrivateKeyPem(nullptr, 10, nullptr));
  EXPECT_FALSE(LoadPrivateKeyPem(U8(key.privatePem), 0, nullptr));
  // Newlines after the END line do not disturb the PEM reader, so the text stays a valid key and
  // length alone decides: 65537 bytes are refused, and one newline less is accepted.
  std::string huge = key.privatePem + std::string(65537 - key.privatePem.size(), '\n');
  EXPECT_FALSE(LoadPrivateKeyPem(U8(huge), U32(huge.size()), nullptr)) << "65537 bytes";
  huge.resize(65536);
  EXPECT_TRUE(LoadPrivateKeyPem(U8(huge), U32(huge.size()), nullptr)) << "65536 bytes";
  // Half of the text has lost its END line.
  EXPECT_FALSE(LoadPrivateKeyPem(U8(key.privatePem), U32(key.privatePem.size() / 2), nullptr));
  // A private key text is not accepted where a public key is asked for, although the public part
  // could be computed from it.
  EXPECT_FALSE(LoadPublicKeyPem(U8(key.privatePem), U32(key.privatePem.size()), nullptr));
  EXPECT_TRUE(LoadPublicKeyPem(U8(key.publicPem), U32(key.publicPem.size()), nullptr));

  // The PEM frame is well formed but holds no key. Both directions must report the read error of
  // their own key kind.
  const std::string junk = "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
  EXPECT_EQ(Encrypt(junk, "0123456789abcdef", kRsaPkcs1Padding).code, RSA_ERROR_PUBLIC_KEY_READ);
  EXPECT_EQ(Decrypt(junk, std::string(256, 'x'), kRsaPkcs1Padding, nullptr).code, RSA_ERROR_PRIVATE_KEY_READ);
}

// The callback returns the number of bytes it copied, as OpenSSL expects, and 0 when it cannot
// serve. The '#' fill shows that nothing is written behind the passphrase: "abc" leaves
// "abc#####".
TEST_F(V1Rsa, PassphraseCallbackCopiesTheBytesWithoutTerminator) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  PemPassphrase phrase = PemPassphrase::Text("abcdefgh");
  EXPECT_EQ(PemPassphraseCallback(buffer, 8, 0, &phrase), 8);
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  std::memset(buffer, '#', sizeof buffer);
  PemPassphrase shorter = PemPassphrase::Text("abc");
  EXPECT_EQ(PemPassphraseCallback(buffer, 8, 0, &shorter), 3);
  EXPECT_EQ(std::string(buffer, 8), "abc#####");
  std::memset(buffer, '#', sizeof buffer);
  PemPassphrase zero("a\0b", 3);
  EXPECT_EQ(PemPassphraseCallback(buffer, 8, 0, &zero), 3) << "a zero byte is a byte of the passphrase";
  EXPECT_EQ(std::string(buffer, 8), std::string("a\0b#####", 8));
  // Eight bytes do not fit into seven. The phrase is refused, not shortened, since a shortened one
  // would be a different passphrase.
  EXPECT_EQ(PemPassphraseCallback(buffer, 7, 0, &phrase), 0) << "longer than the buffer";
  // A size of zero or less, no buffer and no passphrase object are answered with 0 as well.
  EXPECT_EQ(PemPassphraseCallback(buffer, 0, 0, &shorter), 0);
  EXPECT_EQ(PemPassphraseCallback(buffer, -1, 0, &shorter), 0);
  EXPECT_EQ(PemPassphraseCallback(nullptr, 8, 0, &shorter), 0);
  EXPECT_EQ(PemPassphraseCallback(buffer, 8, 0, nullptr), 0);
}

// RsaKeyOperation returns 1 or 0 and takes the output space as an argument. The private key signs
// the message itself, not a digest, which is why the public key can recover the text from the
// 256-byte signature.
TEST_F(V1Rsa, KeyOperationSignsRecoversAndRespectsTheOutputSpace) {
  const TestRsaKeyPair& key = SharedTestRsaKey(0);
  PkeyHandle privateKey = LoadPrivateKeyPem(U8(key.privatePem), U32(key.privatePem.size()), nullptr);
  PkeyHandle publicKey = LoadPublicKeyPem(U8(key.publicPem), U32(key.publicPem.size()), nullptr);
  ASSERT_TRUE(privateKey);
  ASSERT_TRUE(publicKey);
  const std::string message = "message to sign";
  std::vector<uint8_t> signature(256);
  uint32_t length = 0;
  ASSERT_EQ(RsaKeyOperation(kRsaPrivateSign, privateKey.get(), kRsaPkcs1Padding, U8(message), U32(message.size()),
                            signature.data(), 256, &length),
            1);
  ASSERT_EQ(length, 256u);
  std::vector<uint8_t> recovered(256);
  uint32_t recoveredLength = 0;
  ASSERT_EQ(RsaKeyOperation(kRsaPublicRecover, publicKey.get(), kRsaPkcs1Padding, signature.data(), length,
                            recovered.data(), 256, &recoveredLength),
            1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recovered.data()), recoveredLength), message);

  // 77 is a value no call would produce here; it must become 0, so a caller that ignores the
  // return value finds no stale length. A 2048-bit key needs 256 bytes of output, one more than
  // offered.
  uint32_t tooSmall = 77;
  EXPECT_EQ(RsaKeyOperation(kRsaPublicEncrypt, publicKey.get(), kRsaPkcs1Padding, U8(message), U32(message.size()),
                            signature.data(), 255, &tooSmall),
            0);
  EXPECT_EQ(tooSmall, 0u);
  // A missing key and a missing output buffer give 0 like other failures.
  EXPECT_EQ(RsaKeyOperation(kRsaPublicEncrypt, nullptr, kRsaPkcs1Padding, U8(message), 4, signature.data(), 256,
                            &length),
            0);
  EXPECT_EQ(RsaKeyOperation(kRsaPublicEncrypt, publicKey.get(), kRsaPkcs1Padding, U8(message), 4, nullptr, 256,
                            &length),
            0);
  // A public key cannot decrypt.
  EXPECT_EQ(RsaKeyOperation(kRsaPrivateDecrypt, publicKey.get(), kRsaPkcs1Padding, signature.data(), 256,
                            recovered.data(), 256, &length),
            0);
}

}  // namespace
