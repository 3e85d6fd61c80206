// Card decryption on a real PKCS#11 module: SoftHSM2, whose RSA-OAEP takes
// only SHA-1, so that OAEP with SHA-256 goes through the raw-RSA fall-back
// and the decoding here.
#include <gtest/gtest.h>

#include <string>

#include "CardDecryptRun.h"
#include "CryptoStartedTest.h"
#include "SoftHsm.h"
#include "TestRsaKeys.h"
#include "smart_card/CardDecrypt.h"
#include "smart_card/CardSettings.h"

using namespace kalshift::smart_card;

namespace {

class CardOnSoftHsmTest : public CryptoStartedTest {};

TEST_F(CardOnSoftHsmTest, BothPaddingsDecryptOnTheToken) {
  SoftHsm hsm;
  ASSERT_TRUE(hsm.Ready()) << hsm.Error();
  const std::optional<unsigned long> slot = hsm.InitToken("alice card", "123456");
  // The key pair is stored under id "01", which is the same id that the settings below ask for.
  ASSERT_TRUE(slot && hsm.ImportKeyPair(*slot, "123456", "01", "alice key", SharedTestRsaKey(0))) << hsm.Error();

  const std::string plain = "salt1234the file's own secret";
  // One token and one key serve both paddings, while the settings are built afresh in each round,
  // so nothing that one call leaves in them reaches the next.
  for (int padding : {kCardPaddingPkcs1, kCardPaddingOaep}) {
    CardSettings settings;
    settings.SetProviderPath(SoftHsm::ModulePath().c_str());
    // The certificate id joins the slot number and the key's id with a colon: slot 5 would give
    // "5:01".
    settings.SetCertificateId((std::to_string(*slot) + ":01").c_str());
    settings.SetPin("123456");
    const std::string input = EncryptForTestCard(plain, padding, 0);
    uint8_t output[2048];
    // Starts at a value other than the 29 bytes of the plain text, so the comparison at the end
    // shows that CardDecrypt set the length itself.
    uint32_t length = 99;
    ASSERT_EQ(CardDecrypt(settings, reinterpret_cast<const uint8_t*>(input.data()),
                          static_cast<uint32_t>(input.size()), output, sizeof output, &length, padding),
              0)
        << padding << ": " << settings.errorText;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output), length), plain) << padding;
  }
}

}  // namespace
