// Decryption on the card against the test PKCS#11 module: PKCS#1 v1.5 and
// OAEP, the raw-RSA fall-back for cards without OAEP, the results of
// C_Decrypt that are PIN problems (and mark the run) and those that are not.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CardDecryptRun.h"
#include "TestCommon.h"
#include "smart_card/CardDecrypt.h"

using namespace kalshift::smart_card;

namespace {

// Its length of exactly 32 matters to the test that offers one byte less of output space.
const std::string kPlain = "the file secret, 32 bytes long!!";
const char kPinErrorInDecrypt[] = "Smart card PIN error during the decrypt. The PIN will not be sent again in this run";

// Request encrypts kPlain with the same padding it then asks the card for, so an unchanged request
// decrypts. Tests that need a mismatch or a failing card change fields of the returned request.
class CardDecryptTest : public CryptoTest {
 protected:
  static CardRunRequest Request(int padding) {
    CardRunRequest request;
    request.padding = padding;
    request.input = EncryptForTestCard(kPlain, padding);
    return request;
  }
};

// In PKCS#11, mechanism 0x1 is RSA with PKCS#1 v1.5 padding, 0x9 is RSA with OAEP, and object
// class 3 is a private key.
TEST_F(CardDecryptTest, DecryptsOnTheCardWithTheMechanismOfThePadding) {
  struct Case {
    int padding;
    const char* mechanism;
  } cases[] = {{kCardPaddingPkcs1, "mechanism=0x1"}, {kCardPaddingOaep, "mechanism=0x9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    const CardRunReport report = RunCardDecrypts(Request(c.padding));
    EXPECT_TRUE(DecryptedTo(report, kPlain));
    EXPECT_FALSE(report.pinFailureMarked);
    // One start of a decryption shows that the first mechanism did the work, without a fall-back.
    EXPECT_EQ(LogCount(report.log, "C_DecryptInit"), 1);
    EXPECT_TRUE(LogHasInOrder(report.log, {"C_Login user=1 pin=1234", "C_FindObjectsInit class=3",
                                           std::string("C_DecryptInit session=2 ") + c.mechanism,
                                           "C_Decrypt session=2"}));
  }
}

TEST_F(CardDecryptTest, ResultLongerThanTheOutputSpaceIsNotValid) {
  CardRunRequest request = Request(kCardPaddingPkcs1);
  // One byte less than the 32 of kPlain, so the decryption itself works but its result does not
  // fit.
  request.outputSpace = 31;
  const CardRunReport report = RunCardDecrypts(request);
  EXPECT_TRUE(EndedWith(report, -1, "Private key decrypt failed, the decrypted data is not valid"));
}

// decryptResult is what the test module returns from C_Decrypt, expected and expectedText are the
// outcome of the first operation, and marks says whether the run must be marked so that the PIN is
// not sent again.
struct DecryptFailureCase {
  const char* name;
  int padding;
  CK_RV decryptResult;
  int expected;
  std::string expectedText;
  bool marks;
};

// An expired PIN is reported as an ordinary failure with its code, 0xa3, and does not mark the
// run, unlike a wrong or locked PIN or a lost login.
const DecryptFailureCase kDecryptFailures[] = {
    {"UserNotLoggedIn", kCardPaddingPkcs1, CKR_USER_NOT_LOGGED_IN, -8, kPinErrorInDecrypt, true},
    {"PinIncorrect", kCardPaddingPkcs1, CKR_PIN_INCORRECT, -8, kPinErrorInDecrypt, true},
    {"PinLocked", kCardPaddingPkcs1, CKR_PIN_LOCKED, -8, kPinErrorInDecrypt, true},
    {"PinExpired", kCardPaddingPkcs1, CKR_PIN_EXPIRED, -1, "Private key decrypt failed, PKCS#11 error 0xa3", false},
    {"MechanismInvalid", kCardPaddingPkcs1, CKR_MECHANISM_INVALID, -1,
     "Private key decrypt failed, PKCS#11 error 0x70", false},
    // A PIN problem of the OAEP decryption is no reason for the raw fall-back.
    {"OaepUserNotLoggedIn", kCardPaddingOaep, CKR_USER_NOT_LOGGED_IN, -8, kPinErrorInDecrypt, true},
    {"OaepPinExpired", kCardPaddingOaep, CKR_PIN_EXPIRED, -1, "Private key decrypt failed, PKCS#11 error 0xa3", false},
};

// Adds the parameter through WithParamInterface, because TestWithParam would bring in a second
// Test base beside that of the fixture.
class CardDecryptFailure : public CardDecryptTest, public ::testing::WithParamInterface<DecryptFailureCase> {};

TEST_P(CardDecryptFailure, IsReportedAndOnlyPinProblemsStopTheNextLogin) {
  const DecryptFailureCase& c = GetParam();
  CardRunRequest request = Request(c.padding);
  request.card.decryptResult = c.decryptResult;
  // The second operation in the same run shows the effect of the mark: it must be turned away
  // before any login, or else log in again.
  request.operations = 2;
  const CardRunReport report = RunCardDecrypts(request);
  ASSERT_EQ(report.childReport, "");
  ASSERT_EQ(report.outcomes.size(), 2u);
  EXPECT_EQ(report.outcomes[0].result, c.expected);
  EXPECT_EQ(report.outcomes[0].errorText, c.expectedText);
  EXPECT_EQ(report.pinFailureMarked, c.marks);
  // No raw RSA after a refused PKCS#1 decryption or a PIN problem.
  EXPECT_EQ(LogCount(report.log, "C_DecryptInit session=2 mechanism=0x3"), 0);
  // The blank after C_Decrypt keeps the entry from matching C_DecryptInit. Logout and close must
  // follow a failed decryption as well.
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_Decrypt ", "C_Logout", "C_CloseSession", "C_Finalize"}));
  if (c.marks) {
    // The operation that meets the PIN problem ends with -8, and a later one held back by the mark
    // with -7. The single C_Login shows that the PIN went to the card once, which matters because
    // cards lock after too many wrong tries.
    EXPECT_EQ(report.outcomes[1].result, -7);
    EXPECT_EQ(LogCount(report.log, "C_Login"), 1);
  } else {
    // The next operation logs in again and meets the same refusal.
    EXPECT_EQ(report.outcomes[1].errorText, c.expectedText);
    EXPECT_EQ(LogCount(report.log, "C_Login user=1 pin=1234"), 2);
  }
}

// The name becomes part of the test name, so each must be unique and consist of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CardDecryptFailure, ::testing::ValuesIn(kDecryptFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardDecryptTest, RefusedOaepFallsBackToRawRsaDecodedHere) {
  // An OAEP block starts with a zero byte; a module that drops it returns
  // one byte less than the modulus, and the block is padded back here.
  for (bool dropsZeros : {true, false}) {
    SCOPED_TRACE(dropsZeros);
    CardRunRequest request = Request(kCardPaddingOaep);
    request.card.refusedMechanisms = {CKM_RSA_PKCS_OAEP};
    request.card.rawDropsLeadingZeros = dropsZeros;
    const CardRunReport report = RunCardDecrypts(request);
    EXPECT_TRUE(DecryptedTo(report, kPlain));
    EXPECT_FALSE(report.pinFailureMarked);
    // Mechanism 0x3 is raw RSA, which leaves the padding to the caller. The second attempt stays
    // in session 2.
    EXPECT_TRUE(LogHasInOrder(report.log, {"C_DecryptInit session=2 mechanism=0x9",
                                           "C_DecryptInit session=2 mechanism=0x3", "C_Decrypt session=2",
                                           "C_Logout", "C_CloseSession session=2", "C_Finalize"}));
  }
}

TEST_F(CardDecryptTest, FallBackWithTheOperationStillActiveUsesANewSession) {
  // This card starts the OAEP operation, refuses it in C_Decrypt and keeps
  // it active, so the raw C_DecryptInit on that session is refused.
  CardRunRequest request = Request(kCardPaddingOaep);
  request.card.decryptResult = CKR_MECHANISM_INVALID;
  // Limits the forced failure to OAEP; otherwise the raw C_Decrypt would fail in the same way.
  request.card.decryptResultMechanism = CKM_RSA_PKCS_OAEP;
  request.card.operationStaysActive = true;
  const CardRunReport report = RunCardDecrypts(request);
  EXPECT_TRUE(DecryptedTo(report, kPlain));
  // Session 3 is opened before session 2 is closed. In PKCS#11 the login ends with the
  // application's last session on the token, so the other order would lose it.
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_DecryptInit session=2 mechanism=0x9", "C_Decrypt session=2",
                                         "C_DecryptInit session=2 mechanism=0x3", "C_OpenSession slot=1 session=3",
                                         "C_CloseSession session=2", "C_DecryptInit session=3 mechanism=0x3",
                                         "C_Decrypt session=3", "C_Logout", "C_CloseSession session=3",
                                         "C_Finalize"}));
}

TEST_F(CardDecryptTest, FallBackThatFailsTooReportsBothResults) {
  // In the first case both mechanisms are refused with 0x70, invalid mechanism. In the second the
  // raw decryption starts, and its C_Decrypt returns 0x30, device error. The message names both
  // codes in the order of the attempts.
  struct Case {
    const char* name;
    std::vector<CK_MECHANISM_TYPE> refused;
    std::optional<CK_RV> decryptResult;
    const char* expectedText;
  } cases[] = {
      {"BothRefused", {CKM_RSA_PKCS_OAEP, CKM_RSA_X_509}, std::nullopt,
       "Private key decrypt failed, PKCS#11 error 0x70 (OAEP) and 0x70 (raw RSA)"},
      {"RawFails", {CKM_RSA_PKCS_OAEP}, CKR_DEVICE_ERROR,
       "Private key decrypt failed, PKCS#11 error 0x70 (OAEP) and 0x30 (raw RSA)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardRunRequest request = Request(kCardPaddingOaep);
    request.card.refusedMechanisms = c.refused;
    request.card.decryptResult = c.decryptResult;
    const CardRunReport report = RunCardDecrypts(request);
    EXPECT_TRUE(EndedWith(report, -1, c.expectedText));
    EXPECT_FALSE(report.pinFailureMarked);
  }
}

TEST_F(CardDecryptTest, RawResultThatIsNoOaepBlockIsNotValid) {
  // A PKCS#1 v1.5 block given as OAEP: the card's raw result decodes to nothing.
  CardRunRequest request = Request(kCardPaddingOaep);
  request.input = EncryptForTestCard(kPlain, kCardPaddingPkcs1);
  // Refusing OAEP forces the raw path, where the padding is checked by the program and not by the
  // card.
  request.card.refusedMechanisms = {CKM_RSA_PKCS_OAEP};
  const CardRunReport report = RunCardDecrypts(request);
  EXPECT_TRUE(EndedWith(report, -1, "Private key decrypt failed, the decrypted data is not valid"));
}

TEST_F(CardDecryptTest, RefusedBeforeTheModuleIsLoaded) {
  struct Case {
    const char* name;
    int padding;
    const char* certificateId;
    const char* expectedText;
  } cases[] = {
      {"Padding2", 2, "01", "Error unsupported smart card RSA padding"},
      {"Padding0", 0, "01", "Error unsupported smart card RSA padding"},
      {"BadCertId", kCardPaddingPkcs1, "0G", "Error bad smart card cert ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a request that would succeed, so that the padding or certificate ID set below is
    // the only reason for a refusal.
    CardRunRequest request = Request(kCardPaddingPkcs1);
    request.padding = c.padding;
    request.adjust = [&c](CardSettings& settings) { settings.SetCertificateId(c.certificateId); };
    const CardRunReport report = RunCardDecrypts(request);
    EXPECT_TRUE(EndedWith(report, -1, c.expectedText));
    // An empty log means the module was not called at all, so no PIN was sent either. The message,
    // with its log[0], is evaluated only when the check fails, that is, when the log has an entry.
    EXPECT_TRUE(report.log.empty()) << report.log.size() << " calls, first " << report.log[0];
  }
}

}  // namespace
