// Conversion of old files opened with a smart-card user's key, by the built
// binary against real SoftHSM2 tokens: the key stays on the token, the new
// file opens with the old file's own secret, and a wrong PIN is sent once
// per run at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CryptoStartedTest.h"
#include "DirectoryListing.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "SoftHsm.h"
#include "TempDir.h"
#include "Terminal.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

// The old files' own secret; the users' blocks wrap it.
const char kSecret[] = "old file secret";
const char kPin[] = "246810";

std::string SlotEntry(unsigned long slot, const std::string& label) {
  char text[128];
  std::snprintf(text, sizeof text, "%lu = 0x%lx (%s)", slot, slot, label.c_str());
  return text;
}

// The entries of the "Cards in slots: ..." list of a card search message
// (their order is the module's).
std::set<std::string> ListedSlots(const std::string& err) {
  const std::string start = "Cards in slots: ";
  const std::string end = ". Remove the other cards";
  const size_t from = err.find(start);
  const size_t to = err.find(end);
  std::set<std::string> entries;
  if (from == std::string::npos || to == std::string::npos || to < from) return entries;
  std::istringstream list(err.substr(from + start.size(), to - from - start.size()));
  std::string entry;
  while (std::getline(list, entry, ',')) entries.insert(entry.substr(entry.find_first_not_of(' ')));
  return entries;
}

// `err` with every "Cards in slots: ..." list replaced by "<slots>".
std::string WithoutSlotList(std::string err) {
  const std::string start = "Cards in slots: ";
  const size_t from = err.find(start);
  const size_t to = err.find(". Remove the other cards");
  if (from != std::string::npos && to != std::string::npos && to > from) {
    err.replace(from + start.size(), to - from - start.size(), "<slots>");
  }
  return err;
}

std::string Converted(const std::string& name) { return "Converted " + name + " (2023103 to 2026102)\n"; }
std::string Note(const std::string& name, const std::string& users) {
  return "NOTE: " + name + ": These users of the old file must be added again with kalmor: " + users + "\n";
}
std::string DecryptFailed(const std::string& name, const std::string& certId, const std::string& reason) {
  return "ERROR: " + name + ": Smart card private key decrypt failed for cert ID " + certId + "\nERROR: " + name +
         ": " + reason + "\n";
}

V1UserBlock CardUser(const std::string& name, const std::string& publicPem) {
  return {.userName = name, .keyType = 2, .publicKeyPem = publicPem};
}
V1UserBlock RsaUser(const std::string& name, const std::string& publicPem) {
  return {.userName = name, .keyType = 1, .publicKeyPem = publicPem};
}

// One SoftHSM2 token, "alice card", holding alice's key pair under ID 01.
class ConvertCardTest : public CryptoStartedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hsm.Ready()) << hsm.Error();
    std::optional<unsigned long> slot = hsm.InitToken("alice card", kPin);
    ASSERT_TRUE(slot) << hsm.Error();
    aliceSlot = *slot;
    ASSERT_TRUE(hsm.ImportKeyPair(aliceSlot, kPin, "01", "alice key", Alice())) << hsm.Error();
    dir.Write("pin.txt", std::string(kPin) + "\n");
    dir.Write("wrong-pin.txt", "135791\n");
    dir.Write("alice.pem", Alice().privatePem);
  }

  static const TestRsaKeyPair& Alice() { return SharedTestRsaKey(0); }

  std::string MakeOld(const std::string& name, const std::string& plain, std::vector<V1UserBlock> users) {
    V1WriteOptions options;
    options.users = std::move(users);
    return WriteOldFileIn(dir, name, plain, options, kSecret);
  }
  // An old file that the card user alice and the RSA user bob may open.
  std::string MakeAliceFile(const std::string& name, const std::string& plain) {
    return MakeOld(name, plain, {RsaUser("bob", SharedTestRsaKey(1).publicPem), CardUser("alice", Alice().publicPem)});
  }

  // The binary in the test directory with the token store in its
  // environment; `args` come after the card switches for alice.
  ProcessResult RunCard(const std::vector<std::string>& args, ProcessOptions options = {}) {
    std::vector<std::string> all = {"--new-iter=1000", "--smartcard-cert", "--smartcard-username=alice",
                                    "--smartcard-provider=" + SoftHsm::ModulePath()};
    all.insert(all.end(), args.begin(), args.end());
    options.workingDirectory = dir.path();
    for (const auto& [key, value] : hsm.Environment()) options.environment[key] = value;
    return RunTool(all, options);
  }

  // `path` is a new-format file holding `plain` under its own name, opened
  // by the old file's secret through its one password-or-key slot.
  void ExpectNewFile(const std::string& path, const std::string& plain, const std::string& label) {
    DecodedV2 decoded = DecodeV2(ReadWholeFile(path), kSecret);
    ASSERT_TRUE(decoded.ok) << label << ": " << path << ": " << decoded.failure;
    EXPECT_TRUE(ToString(decoded.data) == plain) << label << ": " << path;
    EXPECT_EQ(decoded.storedName, std::filesystem::path(path).filename().string()) << label;
    ASSERT_EQ(decoded.slots.size(), 1u) << label;
    EXPECT_EQ(decoded.slots[0].kind, 1u) << label;
  }

  SoftHsm hsm;
  TempDir dir;
  unsigned long aliceSlot = 0;
};

TEST_F(ConvertCardTest, CardUserOpensTheOldFilesInEveryCertIdForm) {
  KALSHIFT_SKIP_ON_WINDOWS("SoftHSM2 is a Linux library, which a Windows program cannot load");
  const std::string slot = std::to_string(aliceSlot);
  char hexSlot[32];
  std::snprintf(hexSlot, sizeof hexSlot, "0x%lx", aliceSlot);
  struct Case {
    std::string label;
    std::vector<std::string> switches;
    std::string firstLine = {};  // printed before the conversions
  };
  const std::vector<Case> cases = {
      {"the default ID", {}},
      {"plain hex", {"--smartcard-cert-id=01"}},
      {"id_ prefix", {"--smartcard-cert-id=id_01"}},
      {"slot and ID", {"--smartcard-cert-id=" + slot + ":01"}},
      {"slot_ prefix", {"--smartcard-cert-id=slot_" + slot + "-id_01"}},
      {"slot_ prefix in hex", {"--smartcard-cert-id=slot_" + std::string(hexSlot) + "-01"}},
      {"key label", {"--smartcard-cert-id=label_alice key"}},
      {"PKCS#11 URI with label and ID", {"--smartcard-cert-id=pkcs11:token=alice%20card;object=alice%20key;id=%01"}},
      {"PKCS#11 URI with ID only", {"--smartcard-cert-id=pkcs11:id=%01?pin-source=ignored"}},
      {"slot switch agreeing with the ID", {"--smartcard-slot=" + std::string(hexSlot), "--smartcard-cert-id=" + slot + ":01"}},
      {"slot switch alone", {"--smartcard-slot=" + slot}},
      {"more jobs asked for", {"--jobs=2"}, "NOTE: --jobs is ignored with --smartcard-cert, the card converts one file at a time\n"},
  };
  for (const Case& c : cases) {
    const std::string plainA = Pattern(70000, 11), plainB = "short card data";
    const std::string a = MakeAliceFile("a.kal", plainA);
    const std::string b = MakeOld("sub/b.kal", plainB, {CardUser("alice", Alice().publicPem)});
    std::vector<std::string> args = c.switches;
    args.insert(args.end(), {"--smartcard-pin-file=pin.txt", "a.kal", "sub/b.kal"});
    ProcessResult r = RunCard(args);
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, c.firstLine + Converted("a.kal") + Note("a.kal", "RSA user bob smart card user alice") +
                         Converted("sub/b.kal") + Note("sub/b.kal", "smart card user alice") +
                         "Converted 2, skipped 0, failed 0\n")
        << c.label;
    ExpectNewFile(a, plainA, c.label);
    ExpectNewFile(b, plainB, c.label);
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << c.label;
  }
}

// A wrong PIN is sent once: the first file fails on it, the second is not
// tried on the card.  SoftHSM2 then reports a low PIN count, which holds
// the right PIN back until the user overrides it; the PIN itself still
// works.
TEST_F(ConvertCardTest, WrongPinIsSentOnceAndTheCardStaysUsable) {
  KALSHIFT_SKIP_ON_WINDOWS("SoftHSM2 is a Linux library, which a Windows program cannot load");
  const std::string a = MakeAliceFile("a.kal", "first");
  const std::string b = MakeAliceFile("b.kal", "second");
  const std::string beforeA = ReadWholeFile(a), beforeB = ReadWholeFile(b);
  const std::set<std::string> listing = {"a.kal", "alice.pem", "b.kal", "pin.txt", "wrong-pin.txt"};

  const auto incorrect = [](const std::string& name) {
    return DecryptFailed(name, "01",
                         "Smart card PIN is incorrect, ONE PIN try was used. The card reports it is low on PIN tries. "
                         "The PIN will not be sent again in this run, check the PIN tries left before trying again");
  };
  ProcessResult r = RunCard({"--smartcard-pin-file=wrong-pin.txt", "a.kal", "b.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            incorrect("a.kal") +
                DecryptFailed("b.kal", "01",
                              "Smart card PIN not sent, a card login already failed in this run. Check the PIN and "
                              "the PIN tries left before running again") +
                "Converted 0, skipped 0, failed 2\n");
  EXPECT_EQ(ReadWholeFile(a), beforeA);
  EXPECT_EQ(ReadWholeFile(b), beforeB);
  EXPECT_EQ(FileNamesIn(dir.path()), listing);

  r = RunCard({"--smartcard-pin-file=pin.txt", "a.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, DecryptFailed("a.kal", "01",
                                 "Smart card PIN not sent, the card reports it is low on PIN tries (a wrong PIN was "
                                 "entered before). Override only if you are sure of the PIN"));
  EXPECT_EQ(ReadWholeFile(a), beforeA);

  // With an override the PIN is sent to the low card: a wrong one fails
  // again, the right one opens the file.  --smartcard-allow-final-try
  // covers a low count too.
  for (const char* override : {"--smartcard-allow-pin-count-low", "--smartcard-allow-final-try"}) {
    const std::string name = std::string(override).substr(2) + ".kal";
    const std::string path = MakeAliceFile(name, "after the override");
    r = RunCard({override, "--smartcard-pin-file=wrong-pin.txt", name});
    EXPECT_EQ(r.status, 1) << override;
    EXPECT_EQ(r.err, incorrect(name)) << override;
    r = RunCard({override, "--smartcard-pin-file=pin.txt", name});
    EXPECT_EQ(r.status, 0) << override << "\n" << r.err;
    EXPECT_EQ(r.err, Converted(name) + Note(name, "RSA user bob smart card user alice")) << override;
    ExpectNewFile(path, "after the override", override);
  }
  // The successful login cleared the card's low count.
  r = RunCard({"--smartcard-pin-file=pin.txt", "a.kal", "b.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectNewFile(a, "first", "right PIN");
  ExpectNewFile(b, "second", "right PIN");
}

TEST_F(ConvertCardTest, CardSearchAndUserFailuresLeaveTheOldFile) {
  KALSHIFT_SKIP_ON_WINDOWS("SoftHSM2 is a Linux library, which a Windows program cannot load");
  const std::string slot = std::to_string(aliceSlot);
  std::optional<unsigned long> freeSlot = hsm.SlotOf("");
  ASSERT_TRUE(freeSlot) << hsm.Error();
  const std::string otherSlot = std::to_string(aliceSlot + 1 == *freeSlot ? aliceSlot + 2 : aliceSlot + 1);
  struct Case {
    std::string label;
    std::vector<std::string> switches;
    std::string err;
  };
  const std::vector<Case> cases = {
      // SoftHSM2 always shows a free token in a slot of its own: with the
      // slot given, the one card there is chosen and its key looked up.
      {"an ID not on the card, its slot given", {"--smartcard-cert-id=" + slot + ":02"},
       DecryptFailed("f.kal", slot + ":02", "Error loading smart card private key")},
      {"a label not on the card", {"--smartcard-slot=" + slot, "--smartcard-cert-id=label_bob key"},
       DecryptFailed("f.kal", "label_bob key", "Error loading smart card private key")},
      {"an ID on no card, two cards present", {"--smartcard-cert-id=02"},
       DecryptFailed("f.kal", "02",
                     "Error the smart card cert ID was not found on any card and more than one card is present, the "
                     "PIN was not sent. Cards in slots: " +
                         SlotEntry(aliceSlot, "alice card") + ", " + SlotEntry(*freeSlot, "no label") +
                         ". Remove the other cards or select the slot (--smartcard-slot=N)")},
      {"slot switch disagreeing with the ID", {"--smartcard-slot=" + otherSlot, "--smartcard-cert-id=" + slot + ":01"},
       DecryptFailed("f.kal", slot + ":01", "Error the smart card slot and the slot in the cert ID are not the same")},
      {"a slot without a card", {"--smartcard-slot=" + otherSlot},
       DecryptFailed("f.kal", "01", "Error no smart card found in slot " + otherSlot)},
      {"a PIN too short for the card", {"--smartcard-pin=123"},
       "WARNING: --smartcard-pin=value puts the secret on the command line, where other users can read it. Use "
       "--smartcard-pin-file or --smartcard-pin-fd instead.\n" +
           DecryptFailed("f.kal", "01", "Smart card PIN not sent, the card PIN must be 4 to 255 characters")},
      {"a user without a card block", {"--smartcard-username=bob"}, "ERROR: User bob does not have access to f.kal\n"},
  };
  for (const Case& c : cases) {
    const std::string path = MakeAliceFile("f.kal", "card data");
    const std::string before = ReadWholeFile(path);
    std::vector<std::string> args = c.switches;
    const bool pinGiven = std::any_of(args.begin(), args.end(),
                                      [](const std::string& a) { return a.rfind("--smartcard-pin=", 0) == 0; });
    if (!pinGiven) args.push_back("--smartcard-pin-file=pin.txt");
    args.push_back("f.kal");
    ProcessResult r = RunCard(args);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    if (c.err.find("Cards in slots: ") != std::string::npos) {
      // The module lists its slots in an order of its own.
      EXPECT_EQ(WithoutSlotList(r.err), WithoutSlotList(c.err)) << c.label;
      EXPECT_EQ(ListedSlots(r.err), ListedSlots(c.err)) << c.label << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.label;
    }
    EXPECT_EQ(ReadWholeFile(path), before) << c.label;
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << c.label;
  }
}

// Two tokens with a key under ID 01: no PIN goes to either; naming the
// slot picks one.  The second token's key pair is made on the token.
TEST_F(ConvertCardTest, TwoCardsWithTheIdSendNoPinUntilASlotIsChosen) {
  KALSHIFT_SKIP_ON_WINDOWS("SoftHSM2 is a Linux library, which a Windows program cannot load");
  std::optional<unsigned long> bobSlot = hsm.InitToken("bob card", kPin);
  ASSERT_TRUE(bobSlot) << hsm.Error();
  const std::string bobPublic = hsm.GenerateKeyPair(*bobSlot, kPin, "01", "bob key");
  ASSERT_FALSE(bobPublic.empty()) << hsm.Error();
  std::optional<unsigned long> freeSlot = hsm.SlotOf("");
  ASSERT_TRUE(freeSlot) << hsm.Error();

  // A wrong PIN: had it been sent, the tokens would now report a low count.
  const std::string path = MakeOld("f.kal", "two cards", {CardUser("alice", Alice().publicPem), CardUser("bob", bobPublic)});
  const std::string before = ReadWholeFile(path);
  ProcessResult r = RunCard({"--smartcard-pin-file=wrong-pin.txt", "f.kal"});
  EXPECT_EQ(r.status, 1);
  const std::string prefix = "ERROR: f.kal: Smart card private key decrypt failed for cert ID 01\n"
                             "ERROR: f.kal: Error the smart card cert ID was found on 2 cards, the PIN was not sent. "
                             "Cards in slots: ";
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(ListedSlots(r.err), (std::set<std::string>{SlotEntry(aliceSlot, "alice card"),
                                                       SlotEntry(*bobSlot, "bob card"),
                                                       SlotEntry(*freeSlot, "no label")}))
      << r.err;
  EXPECT_EQ(ReadWholeFile(path), before);

  // Each user with their own card's slot; neither token saw the wrong PIN.
  for (const auto& [user, slot] : {std::pair<std::string, unsigned long>{"alice", aliceSlot}, {"bob", *bobSlot}}) {
    const std::string name = user + ".kal";
    const std::string own = MakeOld(name, "for " + user, {CardUser("alice", Alice().publicPem), CardUser("bob", bobPublic)});
    r = RunCard({"--smartcard-username=" + user, "--smartcard-slot=" + std::to_string(slot),
                 "--smartcard-pin-file=pin.txt", name});
    EXPECT_EQ(r.status, 0) << user << "\n" << r.err;
    EXPECT_EQ(r.err, Converted(name) + Note(name, "smart card user alice smart card user bob")) << user;
    ExpectNewFile(own, "for " + user, user);
  }
}

// --rsa-key is the run's credential even with --smartcard-cert: nothing is
// asked, no PIN reaches the card.
TEST_F(ConvertCardTest, RsaKeyWinsOverTheCard) {
  KALSHIFT_SKIP_ON_WINDOWS("SoftHSM2 is a Linux library, which a Windows program cannot load");
  const std::string path = MakeOld("f.kal", "rsa wins", {RsaUser("alice", Alice().publicPem), CardUser("alice", Alice().publicPem)});
  ProcessResult r = RunCard({"-v", "--rsa-key=alice.pem", "--rsa-key-username=alice",
                             "--smartcard-pin-file=wrong-pin.txt", "f.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("NOTE: --smartcard-cert is ignored, the run opens the old files with --rsa-key\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(Converted("f.kal") + Note("f.kal", "smart card user alice")), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Smart card"), std::string::npos) << r.err;
  DecodedV2 byKey = DecodeV2WithRsaKey(ReadWholeFile(path), "alice", Alice().privatePem);
  ASSERT_TRUE(byKey.ok) << byKey.failure;
  EXPECT_TRUE(ToString(byKey.data) == "rsa wins");

  // Without -v the run is silent about it, and still asks for nothing.
  MakeOld("g.kal", "rsa wins", {RsaUser("alice", Alice().publicPem)});
  r = RunCard({"--rsa-key=alice.pem", "--rsa-key-username=alice", "g.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Converted("g.kal"));

  // The wrong PIN was never sent: the token reports no low count.
  const std::string card = MakeAliceFile("card.kal", "card after rsa");
  r = RunCard({"--smartcard-pin-file=pin.txt", "card.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectNewFile(card, "card after rsa", "card run");
}

TEST_F(ConvertCardTest, PinIsAskedForOnTheTerminalOnly) {
  KALSHIFT_SKIP_ON_WINDOWS("SoftHSM2 is a Linux library, which a Windows program cannot load");
  const std::string path = MakeAliceFile("f.kal", "typed PIN");
  const std::string before = ReadWholeFile(path);
  ProcessResult r = RunCard({"f.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Smart card PIN: \n");
  EXPECT_EQ(r.err, "Invalid entry!\n");
  EXPECT_EQ(ReadWholeFile(path), before);

  TerminalSession t("cd " + ShellQuote(dir.path()) + " && SOFTHSM2_CONF=" + ShellQuote(hsm.ConfigPath()) + " " +
                    ToolShellCommand() + " --new-iter=1000 --smartcard-cert --smartcard-username=alice " +
                    "--smartcard-provider=" + ShellQuote(SoftHsm::ModulePath()) + " f.kal");
  ASSERT_TRUE(t.WaitFor("Smart card PIN: ")) << t.Screen();
  t.SendKeys(kPin, true);
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("EXIT=", 60)) << t.Screen();
  const std::string screen = t.Screen();
  EXPECT_NE(screen.find("Smart card PIN: ******"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Converted f.kal (2023103 to 2026102)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kPin), std::string::npos) << screen;
  ExpectNewFile(path, "typed PIN", "prompt");
}

}  // namespace
