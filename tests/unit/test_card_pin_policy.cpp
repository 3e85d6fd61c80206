// The PIN policy of a card operation against the test PKCS#11 module: which
// token states and PINs keep the PIN from being sent (no C_Login at all),
// and which overrides let it through.
#include <gtest/gtest.h>

#include <string>

#include "CardDecryptRun.h"
#include "TestCommon.h"
#include "smart_card/CardDecrypt.h"

using namespace kalshift::smart_card;

namespace {

// Runs one decrypt per table row and checks whether the PIN reaches the card. A row sets the
// token's flags and PIN length limits, the PIN the user gave, the PIN the card takes and the two
// overrides. A refusal must end with its own code and text and without a C_Login, while an
// accepted PIN must show up in the log and lead to the decrypted text. In neither case may the run
// be marked as having a failed login.
const std::string kPlain = "the file secret, 32 bytes long!!";

// An ordinary token without any PIN warning. A row's extraFlags are added to these, so it names
// just the state it is about.
constexpr CK_FLAGS kOrdinaryFlags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_RNG;

// Rows with expected 0 fill loggedPin and leave expectedText null; refusals do the reverse. The
// test picks its branch by expected, so the null one is not used.
struct PinPolicyCase {
  const char* name;
  CK_FLAGS extraFlags;
  CK_ULONG minPin;
  CK_ULONG maxPin;
  bool tokenInfoFails;
  std::string pin;       // the PIN the user gave
  std::string cardPin;   // the PIN the card takes
  int allowFinalTry;     // as --smartcard-allow-final-try sets it (with the low count)
  int allowLowPinCount;  // as --smartcard-allow-pin-count-low sets it
  int expected;
  const char* expectedText;  // of a refusal
  const char* loggedPin;     // of an accepted PIN, as the module logs it
};

const char kLocked[] =
    "Smart card PIN is locked, the PIN was not sent. The card must be unlocked by its issuer (for a CAC, a "
    "DEERS/RAPIDS or local registration office)";
const char kFinalTry[] =
    "Smart card PIN not sent, the card reports ONE PIN try is left and a wrong PIN will lock it. Override only if "
    "you are sure of the PIN";
const char kCountLow[] =
    "Smart card PIN not sent, the card reports it is low on PIN tries (a wrong PIN was entered before). Override "
    "only if you are sure of the PIN";
const char kTooLong[] = "Smart card PIN not sent, the PIN is too long";
const char kEmpty[] = "Smart card PIN not sent, the PIN is empty";
const char kControl[] = "Smart card PIN not sent, the PIN has a control character such as a tab or carriage return";
const char kRange4To8[] = "Smart card PIN not sent, the card PIN must be 4 to 8 characters";

// Its 32 digits give the "too long" text, while the nine digits of AboveRange give the range text,
// so the two refusals are distinct even though both return -6.
const std::string kLongPin(32, '7');

// The length range counts only when it makes sense. With 4 to 8, "123" is refused, but a maximum
// of 0, 1025 or CK_UNAVAILABLE_INFORMATION, or a minimum of 9 over a maximum of 8, lets "12"
// through. Where the token info cannot be read, neither the final-try flag nor the range has an
// effect. An empty PIN is accepted with a protected authentication path, and the module then logs
// a null PIN.
const PinPolicyCase kPinPolicyCases[] = {
    {"Locked", CKF_USER_PIN_LOCKED, 4, 8, false, "1234", "1234", 0, 0, -3, kLocked, nullptr},
    {"LockedDespiteOverrides", CKF_USER_PIN_LOCKED, 4, 8, false, "1234", "1234", 1, 1, -3, kLocked, nullptr},
    {"FinalTry", CKF_USER_PIN_FINAL_TRY, 4, 8, false, "1234", "1234", 0, 0, -4, kFinalTry, nullptr},
    {"FinalTryLowCountOverrideOnly", CKF_USER_PIN_FINAL_TRY, 4, 8, false, "1234", "1234", 0, 1, -4, kFinalTry,
     nullptr},
    {"FinalTryAllowed", CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW, 4, 8, false, "1234", "1234", 1, 1, 0,
     nullptr, "1234"},
    {"CountLow", CKF_USER_PIN_COUNT_LOW, 4, 8, false, "1234", "1234", 0, 0, -5, kCountLow, nullptr},
    {"CountLowAllowed", CKF_USER_PIN_COUNT_LOW, 4, 8, false, "1234", "1234", 0, 1, 0, nullptr, "1234"},
    // The card's own state is looked at before the PIN itself.
    {"FinalTryBeforeEmptyPin", CKF_USER_PIN_FINAL_TRY, 4, 8, false, "", "1234", 0, 0, -4, kFinalTry, nullptr},
    {"CountLowBeforeTooLong", CKF_USER_PIN_COUNT_LOW, 4, 8, false, kLongPin, "1234", 0, 0, -5, kCountLow, nullptr},
    {"TooLong", 0, 4, 8, false, kLongPin, "1234", 0, 0, -6, kTooLong, nullptr},
    {"Empty", 0, 4, 8, false, "", "1234", 0, 0, -6, kEmpty, nullptr},
    {"EmptyOnPinPad", CKF_PROTECTED_AUTHENTICATION_PATH, 4, 8, false, "", "1234", 0, 0, 0, nullptr, "(null)"},
    {"Tab", 0, 4, 8, false, "12\t34", "12\t34", 0, 0, -6, kControl, nullptr},
    {"Delete", 0, 4, 8, false, "1234\x7f", "1234\x7f", 0, 0, -6, kControl, nullptr},
    {"LongestInRange", 0, 4, 8, false, "12345678", "12345678", 0, 0, 0, nullptr, "12345678"},
    {"ShortestInRange", 0, 4, 8, false, "1234", "1234", 0, 0, 0, nullptr, "1234"},
    {"BelowRange", 0, 4, 8, false, "123", "123", 0, 0, -6, kRange4To8, nullptr},
    {"AboveRange", 0, 4, 8, false, "123456789", "123456789", 0, 0, -6, kRange4To8, nullptr},
    {"OtherRangeInMessage", 0, 6, 12, false, "12345", "12345", 0, 0, -6,
     "Smart card PIN not sent, the card PIN must be 6 to 12 characters", nullptr},
    {"NoMaximumReported", 0, 4, 0, false, "12", "12", 0, 0, 0, nullptr, "12"},
    {"MaximumBeyond1024", 0, 4, 1025, false, "12", "12", 0, 0, 0, nullptr, "12"},
    {"MaximumUnavailable", 0, 4, CK_UNAVAILABLE_INFORMATION, false, "12", "12", 0, 0, 0, nullptr, "12"},
    {"MinimumAboveMaximum", 0, 9, 8, false, "12", "12", 0, 0, 0, nullptr, "12"},
    {"TokenInfoUnreadable", CKF_USER_PIN_FINAL_TRY, 4, 8, true, "12", "12", 0, 0, 0, nullptr, "12"},
};

class CardPinPolicy : public CryptoTest, public ::testing::WithParamInterface<PinPolicyCase> {};

TEST_P(CardPinPolicy, SendsThePinOnlyWhenThePolicyAllows) {
  const PinPolicyCase& c = GetParam();
  CardRunRequest request;
  request.card.tokens[0].flags = kOrdinaryFlags | c.extraFlags;
  request.card.tokens[0].minPinLength = c.minPin;
  request.card.tokens[0].maxPinLength = c.maxPin;
  request.card.tokens[0].tokenInfoFails = c.tokenInfoFails;
  // Refused rows such as Tab and BelowRange give the card the same PIN as the user, so a refusal
  // there cannot be blamed on a PIN mismatch.
  request.card.pin = c.cardPin;
  // Capturing the row by reference works because the parameter outlives the run, which ends inside
  // this test.
  request.adjust = [&c](CardSettings& settings) {
    settings.SetPin(c.pin.c_str());
    settings.allowFinalTry = c.allowFinalTry;
    settings.allowLowPinCount = c.allowLowPinCount;
  };
  request.input = EncryptForTestCard(kPlain, kCardPaddingPkcs1);
  const CardRunReport report = RunCardDecrypts(request);
  // Holds for refusals too: a PIN that was not sent has used no try, so later operations need not
  // be stopped.
  EXPECT_FALSE(report.pinFailureMarked);
  if (c.expected != 0) {
    EXPECT_TRUE(EndedWith(report, c.expected, c.expectedText));
    // The card was found and asked, but no PIN went to it.
    EXPECT_TRUE(LogHasInOrder(report.log, {"C_Initialize", "C_GetSlotList", "C_OpenSession", "C_GetTokenInfo"}));
    // The result code alone would not prove this; the log shows that no login was attempted.
    EXPECT_EQ(LogCount(report.log, "C_Login"), 0);
    EXPECT_TRUE(LogHasInOrder(report.log, {"C_CloseSession", "C_Finalize"}));
  } else {
    EXPECT_TRUE(DecryptedTo(report, kPlain));
    EXPECT_EQ(LogCount(report.log, "C_Login"), 1);
    // loggedPin must not be null here, since it is appended to a std::string. The space after
    // C_Decrypt keeps C_DecryptInit from matching.
    EXPECT_TRUE(LogHasInOrder(report.log, {std::string("C_Login user=1 pin=") + c.loggedPin, "C_Decrypt "}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CardPinPolicy, ::testing::ValuesIn(kPinPolicyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
