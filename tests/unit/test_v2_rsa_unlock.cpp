// Unlocking v2 files with an RSA user's private key.  The RSA slots are made
// independently here: RSA-OAEP (SHA-256, MGF1 SHA-256) with raw OpenSSL
// calls, in files sealed by the test composer.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "CollectingSink.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V2TestFiles.h"
#include "crypto/RsaErrors.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::v2;

namespace {

class V2RsaUnlockTest : public V2CryptoTest {
 protected:
  void SetUp() override {
    V2CryptoTest::SetUp();
    alice = &SharedTestRsaKey(0);
    bob = &SharedTestRsaKey(1);
    ASSERT_FALSE(alice->privatePem.empty());
    ASSERT_FALSE(bob->privatePem.empty());
    forge.data = PatternBytes(70000);
  }

  // Open and UnlockWithRsaKey; the error text on failure, "" on success
  // (after a Decrypt that must give the forged data).
  std::string Unlock(const std::string& path, const char* user, const std::string& pem,
                     const char* passphrase = nullptr) {
    KalmorV2File r;
    CollectingSink sink;
    r.sink = &sink;
    EXPECT_EQ(r.Open(path.c_str()), 1) << StdString(r.ErrorText());
    if (!r.UnlockWithRsaKey(user, reinterpret_cast<const uint8_t*>(pem.data()), static_cast<uint32_t>(pem.size()),
                            kalshift::crypto::PemPassphrase::Text(passphrase))) {
      EXPECT_FALSE(r.IsUnlocked());
      return StdString(r.ErrorText());
    }
    EXPECT_EQ(r.Decrypt(), 1) << StdString(r.ErrorText());
    EXPECT_TRUE(ToBytes(sink.Joined()) == forge.data);
    return "";
  }

  TempDir dir;
  V2Forge forge;
  const TestRsaKeyPair* alice = nullptr;
  const TestRsaKeyPair* bob = nullptr;
};

TEST_F(V2RsaUnlockTest, UsersOpenTheirOwnSlotOnly) {
  forge.slots = std::vector<ForgedSlot>{{1, "", forge.PasswordSlotData("password!")},
                                        {3, "alice", PatternBytes(64)},  // a card slot is not an RSA slot
                                        {2, "alice", OaepEncrypt(alice->publicPem, forge.fileKey)},
                                        {2, "bob", OaepEncrypt(bob->publicPem, forge.fileKey)}};
  const std::string path = dir.Write("f", forge.Build());

  EXPECT_EQ(Unlock(path, "alice", alice->privatePem), "");
  EXPECT_EQ(Unlock(path, "bob", bob->privatePem), "");
  EXPECT_EQ(Unlock(path, "Alice", alice->privatePem), "No RSA key slot for user Alice");
  EXPECT_EQ(Unlock(path, "carol", alice->privatePem), "No RSA key slot for user carol");
  EXPECT_EQ(Unlock(path, "alice", bob->privatePem), "The private RSA key for user alice cannot open this file");
  EXPECT_EQ(Unlock(path, "alice", "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"),
            "Cannot read the private RSA key");
  EXPECT_EQ(Unlock(path, "alice", ""), "Cannot read the private RSA key");
  // The password still opens the same file.
  EXPECT_TRUE(ReadV2(path, "password!").Ok());
}

TEST_F(V2RsaUnlockTest, PassphraseProtectedKey) {
  forge.slots = std::vector<ForgedSlot>{{2, "alice", OaepEncrypt(alice->publicPem, forge.fileKey)}};
  const std::string path = dir.Write("f", forge.Build());
  const std::string locked = EncryptTestPrivateKey(alice->privatePem, "open sesame");
  ASSERT_FALSE(locked.empty());
  EXPECT_EQ(Unlock(path, "alice", locked, "open sesame"), "");
  EXPECT_EQ(Unlock(path, "alice", locked, "open sesamE"), "Cannot read the private RSA key");
}

TEST_F(V2RsaUnlockTest, DecryptedKeyMustBeExactly32Bytes) {
  for (size_t n : {31u, 33u}) {
    Bytes key = forge.fileKey;
    key.resize(n, 0x11);
    forge.slots = std::vector<ForgedSlot>{{2, "alice", OaepEncrypt(alice->publicPem, key)}};
    const std::string path = dir.Write("f" + std::to_string(n), forge.Build());
    EXPECT_EQ(Unlock(path, "alice", alice->privatePem), "The private RSA key for user alice cannot open this file")
        << n;
  }
}

TEST_F(V2RsaUnlockTest, RightKeyButChangedHeaderFailsTheHeaderMac) {
  forge.slots = std::vector<ForgedSlot>{{2, "alice", OaepEncrypt(alice->publicPem, forge.fileKey)}};
  std::string bytes = forge.Build();
  bytes[100] ^= 1;
  const std::string path = dir.Write("f", bytes);
  EXPECT_EQ(Unlock(path, "alice", alice->privatePem),
            "File header authentication failed, the encrypted file header was modified");
}

}  // namespace
