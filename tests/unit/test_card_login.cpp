// Card logins against the test PKCS#11 module: a failed login, its message
// with what the card reports of its PIN tries, the run-wide mark that keeps
// the PIN from being sent again, and the context-specific login of keys that
// demand one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CardDecryptRun.h"
#include "TestCommon.h"
#include "smart_card/CardDecrypt.h"

using namespace kalshift::smart_card;

namespace {

// Runs decrypts through RunCardDecrypts against the test module and judges them by result code,
// exact error text, the pinFailureMarked flag and the order of calls in the module's log. Tests
// start from Request(), then change the simulated card or the settings before the run. The first
// half covers the user login (user=1 in the log), the second the context login (user=2) that comes
// between C_DecryptInit and C_Decrypt. Failure cases sit in two tables that feed parameterized
// tests, so a new failure is usually a new row.
const std::string kPlain = "the file secret, 32 bytes long!!";

const char kAlreadyFailed[] =
    "Smart card PIN not sent, a card login already failed in this run. Check the PIN and the PIN tries left before "
    "running again";
// Expected when the token info can be read but shows neither the low-count nor the final-try flag,
// as in the rows below with flagsAfterWrongPin 0 and tokenInfoFails false.
const char kNoLowTries[] =
    "The card does not report low PIN tries (some modules, such as ActivClient, may not report them)";

// The full stop after the tries sentence is added here, so the text passed in must come without
// one.
std::string IncorrectPinText(const std::string& tries) {
  return "Smart card PIN is incorrect, ONE PIN try was used. " + tries +
         ". The PIN will not be sent again in this run, check the PIN tries left before trying again";
}

// The code is the hex form of the PKCS#11 result: CKR_DEVICE_ERROR gives "0x30".
std::string LoginFailedText(const std::string& code, const std::string& tries) {
  return "Smart card login failed, PKCS#11 error " + code + ". " + tries + ". The PIN will not be sent again in this run";
}

class CardLoginTest : public CryptoTest {
 protected:
  // Encrypts with PKCS#1 padding and leaves request.padding at its default. A test that sets
  // another padding has to encrypt the input again to match, as the loops over both paddings do.
  CardRunRequest Request() const {
    CardRunRequest request;
    request.input = EncryptForTestCard(kPlain, kCardPaddingPkcs1);
    return request;
  }
};

TEST_F(CardLoginTest, WrongPinIsSentOnceAndTheNextOperationStopsBeforeTheLogin) {
  CardRunRequest request = Request();
  // The card takes 1234 by default, as the logins logged further down show, so 9999 is a wrong
  // PIN.
  request.adjust = [](CardSettings& settings) { settings.SetPin("9999"); };
  // Two operations share one run because the mark left by the first failure shows its effect on a
  // later operation.
  request.operations = 2;
  const CardRunReport report = RunCardDecrypts(request);
  ASSERT_EQ(report.childReport, "");
  // An assert, not an expect, because both outcomes are indexed below.
  ASSERT_EQ(report.outcomes.size(), 2u);

  EXPECT_EQ(report.outcomes[0].result, -2);
  EXPECT_EQ(report.outcomes[0].errorText, IncorrectPinText(kNoLowTries));
  EXPECT_EQ(report.outcomes[1].result, -7);
  EXPECT_EQ(report.outcomes[1].errorText, kAlreadyFailed);
  EXPECT_TRUE(report.pinFailureMarked);

  // The second operation still loads the module and finds the card, but
  // sends no PIN: the log holds one login only.
  EXPECT_EQ(LogCount(report.log, "C_Login"), 1);
  // Together with the count before it, this proves that the single login was the one with the
  // wrong PIN.
  EXPECT_EQ(LogCount(report.log, "C_Login user=1 pin=9999"), 1);
  EXPECT_EQ(LogCount(report.log, "C_Initialize"), 2);
  // The second C_Initialize follows the first C_Finalize, so the operations load and release the
  // module separately. After it the sequence runs to C_GetTokenInfo and straight on to closing,
  // with no login.
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_Login", "C_Finalize", "C_Initialize", "C_GetSlotList",
                                         "C_FindObjectsInit class=3", "C_OpenSession", "C_GetTokenInfo",
                                         "C_CloseSession", "C_Finalize"}));
  EXPECT_EQ(LogCount(report.log, "C_Decrypt"), 0);
}

// One row of the user login failures. The first four values after the name shape the card, the
// last two are the result code and text the run must end with.
struct LoginFailureCase {
  const char* name;
  CK_RV wrongPinResult;
  // When set, it is the answer to the user login whatever wrongPinResult says: the OtherError row
  // has CKR_PIN_INCORRECT there, yet expects error 0x30.
  std::optional<CK_RV> forcedLogin;
  // Applied after the failed login, not before. A low-count or final-try flag present from the
  // start would make the PIN policy refuse with -5 or -4, and no login would take place.
  CK_FLAGS flagsAfterWrongPin;
  bool tokenInfoFails;
  int expected;
  std::string expectedText;
};

// When both flags are set, the final try decides the text, as IncorrectNowFinalTry shows. A locked
// PIN gets a text of its own that says nothing about tries.
const LoginFailureCase kLoginFailures[] = {
    {"IncorrectNowLow", CKR_PIN_INCORRECT, std::nullopt, CKF_USER_PIN_COUNT_LOW, false, -2,
     IncorrectPinText("The card reports it is low on PIN tries")},
    {"IncorrectNowFinalTry", CKR_PIN_INCORRECT, std::nullopt, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY, false,
     -2, IncorrectPinText("The card reports one PIN try is left")},
    {"IncorrectTriesUnknown", CKR_PIN_INCORRECT, std::nullopt, 0, true, -2,
     IncorrectPinText("The card did not report its PIN tries")},
    {"WrongPinLocks", CKR_PIN_LOCKED, std::nullopt, 0, false, -3,
     "Smart card PIN is locked. The card must be unlocked by its issuer"},
    {"OtherError", CKR_PIN_INCORRECT, CKR_DEVICE_ERROR, 0, false, -8, LoginFailedText("0x30", kNoLowTries)},
};

class CardLoginFailure : public CardLoginTest, public ::testing::WithParamInterface<LoginFailureCase> {};

TEST_P(CardLoginFailure, IsReportedWithWhatTheCardSaysOfItsTriesAndMarksTheRun) {
  const LoginFailureCase& c = GetParam();
  CardRunRequest request = Request();
  request.card.wrongPinResult = c.wrongPinResult;
  request.card.userLoginResult = c.forcedLogin;
  request.card.tokens[0].flagsAfterWrongPin = c.flagsAfterWrongPin;
  request.card.tokens[0].tokenInfoFails = c.tokenInfoFails;
  // Differs from the card's 1234, so wrongPinResult applies unless the row forces another login
  // result.
  request.adjust = [](CardSettings& settings) { settings.SetPin("4321"); };
  const CardRunReport report = RunCardDecrypts(request);
  EXPECT_TRUE(EndedWith(report, c.expected, c.expectedText));
  EXPECT_TRUE(report.pinFailureMarked);
  EXPECT_EQ(LogCount(report.log, "C_Login"), 1);
  EXPECT_EQ(LogCount(report.log, "C_DecryptInit"), 0);
  // Nobody is logged in, so nothing to log out of; the rest is released.
  EXPECT_EQ(LogCount(report.log, "C_Logout"), 0);
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_Login", "C_CloseSession", "C_Finalize"}));
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CardLoginFailure, ::testing::ValuesIn(kLoginFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardLoginTest, TokenAlreadyLoggedInIsUsedAndNotLoggedOut) {
  CardRunRequest request = Request();
  // This answer counts as a usable login. Since the login was not made by this operation, the
  // token must be left logged in, hence no C_Logout below.
  request.card.userLoginResult = CKR_USER_ALREADY_LOGGED_IN;
  const CardRunReport report = RunCardDecrypts(request);
  EXPECT_TRUE(DecryptedTo(report, kPlain));
  EXPECT_FALSE(report.pinFailureMarked);
  EXPECT_EQ(LogCount(report.log, "C_Logout"), 0);
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_Decrypt", "C_CloseSession", "C_Finalize"}));
}

TEST_F(CardLoginTest, KeyThatAlwaysAuthenticatesGetsTheContextLoginRightAfterDecryptInit) {
  for (int padding : {kCardPaddingPkcs1, kCardPaddingOaep}) {
    SCOPED_TRACE(padding);
    CardRunRequest request = Request();
    request.card.tokens[0].alwaysAuthenticate = true;
    request.padding = padding;
    // Replaces the PKCS#1 input from Request(), which would not fit the OAEP pass.
    request.input = EncryptForTestCard(kPlain, padding);
    const CardRunReport report = RunCardDecrypts(request);
    EXPECT_TRUE(DecryptedTo(report, kPlain));
    // Must stay an assert: the search loop below has no bound of its own and relies on a
    // C_DecryptInit entry being in the log.
    ASSERT_TRUE(LogHasInOrder(report.log, {"C_Login user=1 pin=1234", "C_DecryptInit"}));
    // The context login sits between C_DecryptInit and C_Decrypt, nothing else.
    size_t init = 0;
    while (report.log[init].rfind("C_DecryptInit", 0) != 0) ++init;
    // Keeps both reads after C_DecryptInit inside the log. With init at 7, for example, the log
    // needs at least 10 entries.
    ASSERT_LT(init + 2, report.log.size());
    EXPECT_EQ(report.log[init + 1], "C_Login user=2 pin=1234");
    EXPECT_EQ(report.log[init + 2].rfind("C_Decrypt ", 0), 0u) << report.log[init + 2];
  }
}

TEST_F(CardLoginTest, KeyWhoseAlwaysAuthenticateCannotBeReadGetsNoContextLogin) {
  // The key counts as not needing the login; this card then refuses the
  // decryption as a PIN problem.
  CardRunRequest request = Request();
  request.card.tokens[0].alwaysAuthenticate = true;
  // The key does demand the login, but reading the attribute that says so fails.
  request.card.tokens[0].alwaysAuthenticateFails = true;
  const CardRunReport report = RunCardDecrypts(request);
  EXPECT_TRUE(EndedWith(report, -8,
                        "Smart card PIN error during the decrypt. The PIN will not be sent again in this run"));
  EXPECT_EQ(LogCount(report.log, "C_Login user=2"), 0);
  // The user login succeeded here, so the mark comes from the PIN error that the decryption
  // returned.
  EXPECT_TRUE(report.pinFailureMarked);
}

// One row of the context login failures. contextResult answers the user=2 login alone; the user
// login before it succeeds.
struct ContextLoginCase {
  const char* name;
  CK_RV contextResult;
  int expected;
  std::string expectedText;
};

const ContextLoginCase kContextLoginFailures[] = {
    {"Incorrect", CKR_PIN_INCORRECT, -2, IncorrectPinText(kNoLowTries)},
    {"Locked", CKR_PIN_LOCKED, -3, "Smart card PIN is locked. The card must be unlocked by its issuer"},
    {"OtherError", CKR_DEVICE_ERROR, -8, LoginFailedText("0x30", kNoLowTries)},
};

class CardContextLoginFailure : public CardLoginTest, public ::testing::WithParamInterface<ContextLoginCase> {};

TEST_P(CardContextLoginFailure, IsReportedAsALoginFailureWithoutDecryptOrFallBack) {
  const ContextLoginCase& c = GetParam();
  for (int padding : {kCardPaddingPkcs1, kCardPaddingOaep}) {
    SCOPED_TRACE(padding);
    CardRunRequest request = Request();
    request.card.tokens[0].alwaysAuthenticate = true;
    request.card.contextLoginResult = c.contextResult;
    request.padding = padding;
    request.input = EncryptForTestCard(kPlain, padding);
    const CardRunReport report = RunCardDecrypts(request);
    EXPECT_TRUE(EndedWith(report, c.expected, c.expectedText));
    EXPECT_TRUE(report.pinFailureMarked);
    // Unlike a failed user login, this failure leaves the user logged in, so a C_Logout is
    // expected before the session closes.
    EXPECT_TRUE(LogHasInOrder(report.log, {"C_DecryptInit", "C_Login user=2 pin=1234", "C_Logout",
                                           "C_CloseSession", "C_Finalize"}));
    // The trailing space matters: without it the C_DecryptInit entry would be counted as well.
    EXPECT_EQ(LogCount(report.log, "C_Decrypt "), 0);
    // A second C_DecryptInit would mean the decryption was tried again another way after the login
    // had failed.
    EXPECT_EQ(LogCount(report.log, "C_DecryptInit"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CardContextLoginFailure, ::testing::ValuesIn(kContextLoginFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
