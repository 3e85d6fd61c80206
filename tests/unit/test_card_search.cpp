// Loading the provider module, finding the one card that carries the
// certificate ID, and releasing everything at the end of each card
// operation, against the test PKCS#11 module.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CardDecryptRun.h"
#include "TestCommon.h"
#include "TestRsaKeys.h"
#include "ToolUnderTest.h"
#include "smart_card/CardDecrypt.h"

using namespace kalshift::smart_card;

namespace {

// Follows a card operation from loading the module through the search for the right card to the
// release of what was opened. Tests build a TestCardConfig, often the two cards of TwoCards(), and
// pass it with a settings change to Run(), which encrypts the input for a chosen key and returns
// the report. Error texts show how the search ended, and the module's log shows which slots were
// opened and whether a login took place. When the search cannot settle on one card, the operation
// must end before C_Login.
const std::string kPlain = "the file secret, 32 bytes long!!";

// Card A in slot 1 and card B in slot 5, each with a key of its own under
// the ID 01 unless a test changes it.
TestCardConfig TwoCards() {
  // The default configuration holds one token with ID 01; the second is added by the resize. Slots
  // 1 and 5 differ from the vector positions 0 and 1, so mixing up slot and index would show.
  TestCardConfig card;
  card.tokens.resize(2);
  card.tokens[0].slot = 1;
  card.tokens[0].label = "Card A";
  card.tokens[0].keyLabel = "Key A";
  card.tokens[1].slot = 5;
  card.tokens[1].label = "Card B";
  card.tokens[1].keyLabel = "Key B";
  // Card A keeps the default key, which is shared key 0. With different keys, a decrypt that
  // succeeds tells which card did the work.
  card.tokens[1].privateKeyPem = SharedTestRsaKey(1).privatePem;
  return card;
}

class CardSearchTest : public CryptoTest {
 protected:
  // A null adjust keeps the default settings. keyIndex picks the key the input is encrypted for
  // and must belong to the card the test expects to be used: 0 for card A, 1 for card B.
  static CardRunReport Run(const TestCardConfig& card, const std::function<void(CardSettings&)>& adjust,
                           int keyIndex = 0) {
    CardRunRequest request;
    request.card = card;
    request.adjust = adjust;
    request.input = EncryptForTestCard(kPlain, kCardPaddingPkcs1, keyIndex);
    return RunCardDecrypts(request);
  }
};

TEST_F(CardSearchTest, ModuleThatCannotBeUsedIsReported) {
  TestCardConfig failingList;
  failingList.getFunctionListResult = CKR_GENERAL_ERROR;
  TestCardConfig failingInit;
  failingInit.initializeResult = CKR_GENERAL_ERROR;
  // Both paths are kept in named strings because the rows below store their c_str() pointers,
  // which must stay valid until the loop ends.
  const std::string cardModule = TestCardModulePath();
  const std::string notPkcs11Module = NotPkcs11ModulePath();
  struct Case {
    const char* name;
    const char* path;
    TestCardConfig card;
    const char* expectedText;
    std::vector<std::string> expectedLog;
  } cases[] = {
      {"Missing", "/nonexistent/card-module.so", {}, "Error loading the smart card PKCS#11 provider module", {}},
      {"NoFunctionList", notPkcs11Module.c_str(), {}, "Error smart card provider is not a PKCS#11 module",
       {}},
      {"FunctionListFails", cardModule.c_str(), failingList,
       "Error smart card provider is not a PKCS#11 module", {"C_GetFunctionList"}},
      // Not initialised by this program: no C_Finalize.
      {"InitializeFails", cardModule.c_str(), failingInit, "Error initializing the smart card PKCS#11 module",
       {"C_GetFunctionList", "C_Initialize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardRunReport report = Run(c.card, [&c](CardSettings& settings) { settings.SetProviderPath(c.path); });
    EXPECT_TRUE(EndedWith(report, -1, c.expectedText));
    // The whole log is compared, so an extra call fails the test too. An empty list means the test
    // module was not called at all.
    EXPECT_EQ(report.log, c.expectedLog);
  }
}

TEST_F(CardSearchTest, ModuleInitialisedElsewhereIsUsedButNotFinalised) {
  TestCardConfig card;
  // The module was already initialised by someone else. Finalising it would take it away from
  // them, so the login and session are released but C_Finalize must not appear.
  card.initializeResult = CKR_CRYPTOKI_ALREADY_INITIALIZED;
  const CardRunReport report = Run(card, nullptr);
  EXPECT_TRUE(DecryptedTo(report, kPlain));
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_Decrypt ", "C_Logout", "C_CloseSession session=2"}));
  EXPECT_EQ(LogCount(report.log, "C_Finalize"), 0);
}

TEST_F(CardSearchTest, EveryOperationEndsWithLogoutCloseAndFinalize) {
  TestCardConfig expired;
  // The login works and the decryption itself fails, with CKR_PIN_EXPIRED, which is the 0xa3 in
  // the expected text.
  expired.decryptResult = CKR_PIN_EXPIRED;
  TestCardConfig otherId;
  // The default settings look for ID 01, so this sole card lacks it. It is still logged in to, and
  // the failure comes when the key is looked for.
  otherId.tokens[0].keyId = std::string(1, '\x02');
  struct Case {
    const char* name;
    TestCardConfig card;
    int expected;
    const char* expectedText;
  } cases[] = {
      {"Success", {}, 0, "No smart card object errors reported"},
      {"DecryptFails", expired, -1, "Private key decrypt failed, PKCS#11 error 0xa3"},
      // The one card present is used although it lacks the ID; its key is missing then.
      {"KeyNotOnTheOnlyCard", otherId, -1, "Error loading smart card private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardRunReport report = Run(c.card, nullptr);
    EXPECT_TRUE(EndedWith(report, c.expected, c.expectedText));
    // Guards the unsigned n - 3 below, which would wrap round on a log shorter than three entries.
    ASSERT_GE(report.log.size(), 3u);
    const size_t n = report.log.size();
    EXPECT_EQ(report.log[n - 3], "C_Logout");
    // Session 2, not 1, is the last to close: the search opens and closes a session of its own
    // before the one used for the decryption.
    EXPECT_EQ(report.log[n - 2], "C_CloseSession session=2");
    EXPECT_EQ(report.log[n - 1], "C_Finalize");
    // The three last entries do not cover the session of the search, so the counts check that it
    // was closed as well.
    EXPECT_EQ(LogCount(report.log, "C_OpenSession"), LogCount(report.log, "C_CloseSession"));
  }
}

TEST_F(CardSearchTest, IdOnTwoCardsSendsNoPinAndListsBothSlots) {
  const CardRunReport report = Run(TwoCards(), nullptr);
  // Both cards carry ID 01 here. Slots are listed in decimal and hex, followed by the token label
  // in brackets.
  EXPECT_TRUE(EndedWith(report, -1,
                        "Error the smart card cert ID was found on 2 cards, the PIN was not sent. Cards in slots: 1 = "
                        "0x1 (Card A), 5 = 0x5 (Card B). Remove the other cards or select the slot "
                        "(--smartcard-slot=N)"));
  EXPECT_EQ(LogCount(report.log, "C_Login"), 0);
  // The first slot's session is closed before the second slot is opened, so the search holds one
  // session at a time.
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_OpenSession slot=1", "C_CloseSession", "C_OpenSession slot=5",
                                         "C_CloseSession", "C_Finalize"}));
}

TEST_F(CardSearchTest, SlotListNamesCardsWithoutALabel) {
  TestCardConfig card = TwoCards();
  card.tokens[0].label = "";
  // An empty label and unreadable token info have to give the same "(no label)" text, and neither
  // may drop the card from the list.
  card.tokens[1].tokenInfoFails = true;
  const CardRunReport report = Run(card, nullptr);
  EXPECT_TRUE(EndedWith(report, -1,
                        "Error the smart card cert ID was found on 2 cards, the PIN was not sent. Cards in slots: 1 = "
                        "0x1 (no label), 5 = 0x5 (no label). Remove the other cards or select the slot "
                        "(--smartcard-slot=N)"));
}

TEST_F(CardSearchTest, OneOfTwoCardsIsChosen) {
  const std::string id01(1, '\x01');
  const std::string id02(1, '\x02');
  // The rows show the ways to settle on one card: the slot switch, a slot written into the
  // certificate ID in decimal or hex, the key's label, or an ID that only one card has. In
  // LabelOfTheKey both cards match ID 01 and "Key%20B", with %20 standing for a space, selects
  // card B.
  struct Case {
    const char* name;
    std::string idOfCardA;
    std::function<void(CardSettings&)> adjust;
    int keyIndex;  // card A holds key 0, card B key 1
    const char* slotOpened;
  } cases[] = {
      {"SlotSwitch", id01,
       [](CardSettings& s) {
         s.slotChosen = 1;
         s.slot = 5;
       },
       1, "C_OpenSession slot=5"},
      {"SlotSwitchAgreesWithId", id01,
       [](CardSettings& s) {
         s.slotChosen = 1;
         s.slot = 1;
         s.SetCertificateId("1:01");
       },
       0, "C_OpenSession slot=1"},
      {"SlotInTheId", id01, [](CardSettings& s) { s.SetCertificateId("slot_0x5-id_01"); }, 1,
       "C_OpenSession slot=5"},
      {"LabelOfTheKey", id01, [](CardSettings& s) { s.SetCertificateId("pkcs11:id=%01;object=Key%20B"); }, 1,
       "C_OpenSession slot=5"},
      {"IdOnOneCard", id02, [](CardSettings& s) { s.SetCertificateId("id_02"); }, 0, "C_OpenSession slot=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCardConfig card = TwoCards();
    // Card B keeps ID 01 throughout, so with 02 here the ID alone points to card A.
    card.tokens[0].keyId = c.idOfCardA;
    const CardRunReport report = Run(card, c.adjust, c.keyIndex);
    // Only the chosen card's key decrypts the block made for it.
    EXPECT_TRUE(DecryptedTo(report, kPlain));
    EXPECT_TRUE(LogHasInOrder(report.log, {c.slotOpened, "C_Login", "C_Decrypt "}));
  }
}

TEST_F(CardSearchTest, NoCardToUse) {
  // The cards get IDs 02 and 03 while 01 is looked for. A lone card would be used despite a wrong
  // ID, but with two there is no such fallback and the PIN stays unsent.
  TestCardConfig idNowhere = TwoCards();
  idNowhere.tokens[0].keyId = std::string(1, '\x02');
  idNowhere.tokens[1].keyId = std::string(1, '\x03');
  TestCardConfig noCards;
  noCards.tokens.clear();
  struct Case {
    const char* name;
    TestCardConfig card;
    std::function<void(CardSettings&)> adjust;
    const char* expectedText;
  } cases[] = {
      {"IdOnNoCardOfTwo", idNowhere, nullptr,
       "Error the smart card cert ID was not found on any card and more than one card is present, the PIN was not "
       "sent. Cards in slots: 1 = 0x1 (Card A), 5 = 0x5 (Card B). Remove the other cards or select the slot "
       "(--smartcard-slot=N)"},
      {"NoCardInTheChosenSlot", TwoCards(),
       [](CardSettings& s) {
         s.slotChosen = 1;
         // TwoCards() fills slots 1 and 5, so slot 7 is empty. The other card slots must not be
         // used in its place.
         s.slot = 7;
       },
       "Error no smart card found in slot 7"},
      {"NoCardInTheIdSlot", TwoCards(), [](CardSettings& s) { s.SetCertificateId("3:01"); },
       "Error no smart card found in slot 3"},
      {"NoCardAtAll", noCards, nullptr, "Error no smart card found in any reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CardRunReport report = Run(c.card, c.adjust);
    EXPECT_TRUE(EndedWith(report, -1, c.expectedText));
    EXPECT_EQ(LogCount(report.log, "C_Login"), 0);
    // Also holds when no session was opened, as with no card at all, where both counts are zero.
    EXPECT_EQ(LogCount(report.log, "C_OpenSession"), LogCount(report.log, "C_CloseSession"));
    // The module was initialised by this operation, so it must be finalised even though no card
    // was chosen.
    EXPECT_TRUE(LogHasInOrder(report.log, {"C_Initialize", "C_GetSlotList", "C_Finalize"}));
  }
}

TEST_F(CardSearchTest, SlotSwitchDisagreeingWithTheIdStopsBeforeAnySlotIsListed) {
  const CardRunReport report = Run(TwoCards(), [](CardSettings& s) {
    s.slotChosen = 1;
    s.slot = 2;
    // The ID names slot 3 and the switch slot 2. The conflict shows in the settings alone, so the
    // cards need not be asked; the same switch with a matching slot, as in "1:01" with slot 1, is
    // accepted above.
    s.SetCertificateId("3:01");
  });
  EXPECT_TRUE(EndedWith(report, -1, "Error the smart card slot and the slot in the cert ID are not the same"));
  EXPECT_EQ(LogCount(report.log, "C_GetSlotList"), 0);
  // The module is already initialised when the conflict is found, so C_Finalize is still due.
  EXPECT_TRUE(LogHasInOrder(report.log, {"C_Initialize", "C_Finalize"}));
}

}  // namespace
