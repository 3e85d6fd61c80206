// Adding an RSA user to a v2 file: the user's key opens the rewritten file
// beside the secret, and every refusal comes before anything is written.
// Real files, real OpenSSL; keys of unusual sizes and types are built from
// their public numbers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CollectingSink.h"
#include "DirectoryListing.h"
#include "TempDir.h"
#include "TestRsaKeys.h"
#include "V2SlotTestSupport.h"
#include "V2TestFiles.h"
#include "v2/CryptoPolicy.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::v2;

namespace {

const std::string kSecret = "password!";

// The refusal of a key that is too weak or not plain RSA, as this system's
// crypto policy words it.
std::string WeakKeyMessage() {
  std::string text = "The public key must be an RSA key of at least " + std::to_string(MinimumRsaBits()) + " bits";
  if (MinimumRsaBits() > 2048) text += " (crypto policy " + StdString(CryptoPolicyName()) + ")";
  return text;
}

class V2AddRsaUserTest : public V2CryptoTest {
 protected:
  void SetUp() override {
    V2CryptoTest::SetUp();
    data = PatternBytes(150000, 7);
    path = dir / "report.txt";
  }

  void WriteFile() { ASSERT_EQ(WriteV2(path, kSecret, "report.txt", data), ""); }

  // A file composed with the slots given after its password-or-key slot.
  void ComposeFile(const std::vector<ForgedSlot>& more) {
    V2Forge forge;
    forge.data = data;
    std::vector<ForgedSlot> slots{{1, "", forge.PasswordSlotData(kSecret)}};
    slots.insert(slots.end(), more.begin(), more.end());
    forge.slots = slots;
    dir.Write("report.txt", forge.Build());
  }

  std::unique_ptr<KalmorV2File> Unlocked() { return UnlockedV2File(path, kSecret); }

  static int Add(KalmorV2File& file, const std::string& user, const std::string& pem) {
    return file.AddRsaUser(user.c_str(), U8(pem), U32(pem.size()), nullptr);
  }

  // Open and UnlockWithRsaKey in a fresh object, then Decrypt; the data, or
  // the error text.
  std::string ReadWithKey(const std::string& user, const std::string& privatePem) {
    KalmorV2File file;
    CollectingSink sink;
    file.sink = &sink;
    if (!file.Open(path.c_str()) ||
        !file.UnlockWithRsaKey(user.c_str(), U8(privatePem), U32(privatePem.size()), nullptr) || !file.Decrypt()) {
      return "error: " + StdString(file.ErrorText());
    }
    return sink.Joined();
  }

  TempDir dir;
  Bytes data;
  std::string path;
};

TEST_F(V2AddRsaUserTest, TheUsersKeyAndTheSecretBothOpenTheRewrittenFile) {
  WriteFile();
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Owned by someone else where the test may arrange that, so that the
  // rewrite has an owner to keep.
  const bool foreignOwner = ::geteuid() == 0 && ::chown(path.c_str(), 1234, 2345) == 0;
  const std::string before = ReadWholeFile(path);
  const auto& alice = SharedTestRsaKey(0);
  const auto& bob = SharedTestRsaKey(1);

  auto file = Unlocked();
  ASSERT_EQ(Add(*file, "alice", alice.publicPem), 1) << StdString(file->ErrorText());
  // The object describes the new file, so a second user follows.
  ASSERT_EQ(Add(*file, "bob", bob.publicPem), 1) << StdString(file->ErrorText());
  EXPECT_TRUE(file->LastBackupName().IsEmpty());

  const auto slots = SlotSummary(file->KeySlots());
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].substr(0, 8), "1 '' 40 ");
  EXPECT_EQ(slots[1].substr(0, 14), "2 'alice' 256 ");
  EXPECT_EQ(slots[2].substr(0, 12), "2 'bob' 256 ");
  KalmorV2File fresh;
  ASSERT_EQ(fresh.Open(path.c_str()), 1);
  EXPECT_EQ(SlotSummary(fresh.KeySlots()), slots);

  EXPECT_EQ(ReadWithKey("alice", alice.privatePem), ToString(data));
  EXPECT_EQ(ReadWithKey("bob", bob.privatePem), ToString(data));
  const V2ReadResult bySecret = ReadV2(path, kSecret);
  ASSERT_TRUE(bySecret.Ok()) << bySecret.error;
  EXPECT_EQ(bySecret.data, data);
  EXPECT_EQ(bySecret.name, "report.txt");

  // Header and records are the old ones; only the key slot area and the
  // header MAC changed.
  const std::string after = ReadWholeFile(path);
  const size_t dataOffset = 128 + 2048 + 32;
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 128), before.substr(0, 128));
  EXPECT_EQ(after.substr(dataOffset), before.substr(dataOffset));

  // Nothing beside it, and the same access as before.
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"report.txt"}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (foreignOwner) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
}

TEST_F(V2AddRsaUserTest, RefusalsLeaveFileAndListAsTheyWere) {
  // Carol has hybrid RSA access, Dave a card.
  ComposeFile(
      {{4, "carol", PatternBytes(64, 2)}, {6, "carol", PatternBytes(600, 3)}, {3, "dave", PatternBytes(100, 4)}});
  const std::string rsa2048 = SharedTestRsaKey(0).publicPem;
  const struct {
    const char* what;
    std::string user;
    std::string pem;
    std::string message;
  } cases[] = {
      {"not a PEM key", "erin", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n",
       "Cannot read the public RSA key"},
      {"no PEM text", "erin", "", "Cannot read the public RSA key"},
      {"2047-bit RSA", "erin", PublicPemFromModulus(2047), WeakKeyMessage()},
      {"RSA-PSS", "erin", PublicPemFromModulus(2048, "RSA-PSS"), WeakKeyMessage()},
      {"EC", "erin", EcPublicPem(), WeakKeyMessage()},
      {"modulus above 8192 bits", "erin", PublicPemFromModulus(8200),
       "RSA-OAEP encryption of the file key failed: the key has 8200 bits, and RSA keys of " +
           std::to_string(MinimumRsaBits()) + " to 8192 bits are accepted"},
      {"empty user name", "", rsa2048, "User names must be 1 to 255 characters"},
      {"256-byte user name", std::string(256, 'u'), rsa2048, "User names must be 1 to 255 characters"},
      {"user with a hybrid RSA slot", "carol", rsa2048,
       "User carol already has RSA key access to " + path +
           " (remove the user first, or use --rekey to move the user to a hybrid slot)"},
  };
  auto file = Unlocked();
  const auto slots = SlotSummary(file->KeySlots());
  const std::string before = ReadWholeFile(path);
  for (const auto& c : cases) {
    EXPECT_EQ(Add(*file, c.user, c.pem), 0) << c.what;
    EXPECT_EQ(StdString(file->ErrorText()), c.message) << c.what;
    EXPECT_EQ(SlotSummary(file->KeySlots()), slots) << c.what;
    EXPECT_EQ(ReadWholeFile(path), before) << c.what;
    EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"report.txt"})) << c.what;
    EXPECT_TRUE(file->IsUnlocked()) << c.what;
  }

  // A card gives no RSA access: Dave is taken, and only once.
  ASSERT_EQ(Add(*file, "dave", rsa2048), 1) << StdString(file->ErrorText());
  EXPECT_EQ(ReadWithKey("dave", SharedTestRsaKey(0).privatePem), ToString(data));
  const std::string withDave = ReadWholeFile(path);
  EXPECT_EQ(Add(*file, "dave", SharedTestRsaKey(1).publicPem), 0);
  EXPECT_EQ(StdString(file->ErrorText()),
            "User dave already has RSA key access to " + path +
                " (remove the user first, or use --rekey to move the user to a hybrid slot)");
  EXPECT_EQ(ReadWholeFile(path), withDave);
  EXPECT_EQ(SlotSummary(file->KeySlots()).size(), slots.size() + 1);
}

TEST_F(V2AddRsaUserTest, NeedsAnUnlockedFile) {
  WriteFile();
  const std::string before = ReadWholeFile(path);
  KalmorV2File file;
  ASSERT_EQ(file.Open(path.c_str()), 1);
  EXPECT_EQ(Add(file, "alice", SharedTestRsaKey(0).publicPem), 0);
  EXPECT_EQ(StdString(file.ErrorText()), "The encrypted file is not unlocked");
  const uint8_t card[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(file.AddKeySlot(SmartCard, "card", card, sizeof card), 0);
  EXPECT_EQ(StdString(file.ErrorText()), "The encrypted file is not unlocked");
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(V2AddRsaUserTest, AnEightThousandOneHundredNinetyTwoBitKeyFillsAWholeSlot) {
  WriteFile();
  const std::string pem = PublicPemFromModulus(8192);
  ASSERT_FALSE(pem.empty());
  auto file = Unlocked();
  ASSERT_EQ(Add(*file, "big", pem), 1) << StdString(file->ErrorText());
  KalmorV2File fresh;
  ASSERT_EQ(fresh.Open(path.c_str()), 1);
  ASSERT_NE(fresh.KeySlots().tail, nullptr);
  EXPECT_EQ(fresh.KeySlots().tail->element.kind, static_cast<uint32_t>(RsaKey));
  EXPECT_EQ(fresh.KeySlots().tail->element.data.Length(), 1024u);
  EXPECT_TRUE(ReadV2(path, kSecret).Ok());
}

TEST_F(V2AddRsaUserTest, SlotDataAndNamesAreCheckedForEverySlot) {
  WriteFile();
  const std::string before = ReadWholeFile(path);
  auto file = Unlocked();
  const Bytes big(1025, 1);
  EXPECT_EQ(file->AddKeySlot(SmartCard, "card", big.data(), 1025), 0);
  EXPECT_EQ(StdString(file->ErrorText()), "Bad wrapped key length");
  EXPECT_EQ(file->AddKeySlot(SmartCard, "card", big.data(), 0), 0);
  EXPECT_EQ(StdString(file->ErrorText()), "Bad wrapped key length");
  EXPECT_EQ(file->AddKeySlot(SmartCard, nullptr, big.data(), 10), 0);
  EXPECT_EQ(StdString(file->ErrorText()), "User names must be 1 to 255 characters");

  kalshift::foundation::zqList<KeySlot> none;
  EXPECT_EQ(file->AddKeySlots(none), 0);
  EXPECT_EQ(StdString(file->ErrorText()), "No key slot to add");

  // Hybrid parts are not access of their own: several for one user pass.
  kalshift::foundation::zqList<KeySlot> parts;
  const std::string user = "frank";
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(parts.Add(KeySlot(HybridPart, U8(user), U32(user.size()), big.data(), 500)), nullptr);
  }
  ASSERT_EQ(file->AddKeySlots(parts), 1) << StdString(file->ErrorText());
  EXPECT_EQ(SlotSummary(file->KeySlots()).size(), 3u);
  EXPECT_NE(ReadWholeFile(path), before);
  EXPECT_TRUE(ReadV2(path, kSecret).Ok());
}

}  // namespace
