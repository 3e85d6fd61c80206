// The public half of the run's private RSA key, as the conversion hands it
// to the new file: written by the program's own PEM writer from keys made by
// the real OpenSSL, in both private-key forms a user may hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestCommon.h"
#include "TestRsaKeys.h"
#include "crypto/RsaPem.h"
#include "foundation/ByteBuffer.h"
#include "tool/MigrateSettings.h"
#include "tool/PublicKeyPem.h"

using namespace kalshift::crypto;
using namespace kalshift::foundation;
using namespace kalshift::tool;

namespace {

class PublicKeyPemTest : public CryptoTest {
 protected:
  static void UseKey(MigrateSettings& s, const std::string& pem, const std::string& passphrase) {
    ASSERT_EQ(s.rsaKeyBytes.Assign(pem.data(), static_cast<uint32_t>(pem.size())), 1);
    s.rsaPassphrase.Append(passphrase.c_str());
  }
  static std::string Text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Length()); }
};

TEST_F(PublicKeyPemTest, EveryFormOfThePrivateKeyGivesItsPublicKey) {
  const TestRsaKeyPair& pair = SharedTestRsaKey(0);
  const std::string pkcs8 = EncryptTestPrivateKey(pair.privatePem, "pkcs8 pass");
  const std::string pkcs1 = TraditionalEncryptedPrivateKey(pair.privatePem, "pkcs1 pass");
  ASSERT_NE(pkcs1.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  struct Case {
    std::string label, pem, passphrase;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain PKCS#8", pair.privatePem, "", true},
      {"plain PKCS#8, a passphrase given anyway", pair.privatePem, "unused", true},
      {"encrypted PKCS#8", pkcs8, "pkcs8 pass", true},
      {"encrypted PKCS#1", pkcs1, "pkcs1 pass", true},
      {"encrypted PKCS#1, wrong passphrase", pkcs1, "pkcs8 pass", false},
      {"a public key only", pair.publicPem, "", false},
      {"not a key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "", false},
  };
  for (const Case& c : cases) {
    MigrateSettings settings;
    UseKey(settings, c.pem, c.passphrase);
    ByteBuffer out;
    ASSERT_EQ(out.Assign("stale", 5), 1);
    EXPECT_EQ(PublicKeyPem(settings, out), c.ok) << c.label;
    settings.WipeSecrets();
    EXPECT_EQ(Text(out), c.ok ? pair.publicPem : "") << c.label;
  }
}

TEST_F(PublicKeyPemTest, WriterRefusesAMissingKey) {
  ByteBuffer out;
  ASSERT_EQ(out.Assign("stale", 5), 1);
  EXPECT_EQ(WritePublicKeyPem(nullptr, out), 0);
  EXPECT_EQ(out.Length(), 0u);
}

}  // namespace
