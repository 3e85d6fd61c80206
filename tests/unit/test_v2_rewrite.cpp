// The key slot rewrite of a v2 file on real files: every failure leaves the
// file byte for byte as it was, the key slot list as it was, the object able
// to unlock and nothing beside the file; a copy whose data differ is
// refused; the check-only run, backups (on the disk before the rename, gone
// after a later failure), and a crash between the flush and the rename.
// Also the data check sink.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DirectoryListing.h"
#include "ForkRun.h"
#include "ReferenceCrypto.h"
#include "ScopedFaultPlan.h"
#include "TempDir.h"
#include "TestRsaKeys.h"
#include "V2SlotTestSupport.h"
#include "V2TestFiles.h"
#include "v2/KMHmacSink.h"
#include "v2/KalmorV2File.h"
#include "v2/SafeReplace.h"

using namespace kalshift::v2;
using kalshift::platform::FaultOp;

namespace {

const std::string kSecret = "password!";
const std::string kNotChanged = "The file was not changed: ";

class V2RewriteTest : public V2CryptoTest {
 protected:
  void SetUp() override {
    V2CryptoTest::SetUp();
    data = PatternBytes(200000, 5);
    path = dir / "x";
    copy = path + ".add-user.tmp";
  }

  void WriteFile(uint32_t slotArea = 2048) { ASSERT_EQ(WriteV2(path, kSecret, "x", data, {}, 1000, slotArea), ""); }

  std::unique_ptr<KalmorV2File> Unlocked() { return UnlockedV2File(path, kSecret); }

  // The data of the card slot that AddCard gives `user`.
  static Bytes CardData(const std::string& user, size_t length = 100) {
    return PatternBytes(length, static_cast<uint32_t>(user.size()));
  }

  static int AddCard(KalmorV2File& file, const std::string& user, size_t length = 100) {
    const Bytes bytes = CardData(user, length);
    return file.AddKeySlot(SmartCard, user.c_str(), bytes.data(), U32(length));
  }

  static int Unlock(KalmorV2File& file) { return file.UnlockWithSecret(U8(kSecret), U32(kSecret.size())); }

  // The slot list in the file on disk.
  std::vector<std::string> SlotsOnDisk() const {
    KalmorV2File file;
    if (!file.Open(path.c_str())) return {"error: " + StdString(file.ErrorText())};
    return SlotSummary(file.KeySlots());
  }

  TempDir dir;
  Bytes data;
  std::string path;
  std::string copy;
};

TEST_F(V2RewriteTest, ALeftoverCopyIsReportedAndLeftAlone) {
  WriteFile();
  const std::string before = ReadWholeFile(path);
  dir.Write("x.add-user.tmp", "left from an earlier run");
  auto file = Unlocked();
  const auto slots = SlotSummary(file->KeySlots());
  const auto& alice = SharedTestRsaKey(0);
  const std::function<int(KalmorV2File&)> adds[] = {
      [](KalmorV2File& f) { return AddCard(f, "card"); },
      [&](KalmorV2File& f) { return f.AddRsaUser("alice", U8(alice.publicPem), U32(alice.publicPem.size()), nullptr); },
  };
  for (bool checkOnly : {false, true}) {
    for (const auto& add : adds) {
      file->checkOnly = checkOnly;
      EXPECT_EQ(add(*file), 0);
      EXPECT_EQ(StdString(file->ErrorText()),
                kNotChanged + "Cannot create " + copy + " (remove it if it is left from an earlier run)");
      EXPECT_EQ(ReadWholeFile(copy), "left from an earlier run");
      EXPECT_EQ(ReadWholeFile(path), before);
      EXPECT_EQ(SlotSummary(file->KeySlots()), slots);
      // The refusal came before the copy's header was written: the object
      // has its old key slot area back, which its header MAC still matches.
      EXPECT_EQ(Unlock(*file), 1) << StdString(file->ErrorText());
    }
  }
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x", "x.add-user.tmp"}));
}

TEST_F(V2RewriteTest, ARecordThatFailsItsMacStopsTheRewriteBeforeAnyFileIsMade) {
  WriteFile();
  std::string bytes = ReadWholeFile(path);
  bytes[bytes.size() - 40] ^= 0x01;  // inside the final record's ciphertext
  dir.Write("x", bytes);
  // With a leftover copy present, a copy made first would fail differently.
  for (bool leftover : {false, true}) {
    if (leftover) dir.Write("x.add-user.tmp", "leftover");
    auto file = Unlocked();
    file->backupOnRewrite = true;
    const auto slots = SlotSummary(file->KeySlots());
    EXPECT_EQ(AddCard(*file, "card"), 0);
    EXPECT_EQ(StdString(file->ErrorText()),
              kNotChanged + "File integrity check failed, the encrypted file was modified, truncated or is incomplete")
        << leftover;
    EXPECT_EQ(ReadWholeFile(path), bytes);
    EXPECT_EQ(SlotSummary(file->KeySlots()), slots);
    EXPECT_TRUE(file->LastBackupName().IsEmpty());
    const std::set<std::string> expected =
        leftover ? std::set<std::string>{"x", "x.add-user.tmp"} : std::set<std::string>{"x"};
    EXPECT_EQ(FileNamesIn(dir.path()), expected);
  }
}

TEST_F(V2RewriteTest, ACopyThatTheCheckCannotReadIsRemovedAndTheFileKept) {
  WriteFile();
  const std::string before = ReadWholeFile(path);
  // The copy is made under a umask that takes away the owner's read
  // permission: the writer still writes through its descriptor, but the
  // check's fresh open of the copy is refused.  Root reads anything, so a
  // root test runs the rewrite as an ordinary user.
  const ForkResult result = ForkRun([&](ChildChecks& c) {
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      if (!c.Check(::chown(dir.path().c_str(), nobody, nobody) == 0 && ::chown(path.c_str(), nobody, nobody) == 0 &&
                       ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0,
                   "drop to an ordinary user")) {
        return;
      }
    }
    ::umask(0400);
    KalmorV2File file;
    c.Equal(file.Open(path.c_str()), 1, "Open");
    c.Equal(file.UnlockWithSecret(U8(kSecret), U32(kSecret.size())), 1, "UnlockWithSecret");
    const auto slots = SlotSummary(file.KeySlots());
    c.Equal(AddCard(file, "card"), 0, "AddKeySlot");
    c.Equal(StdString(file.ErrorText()), kNotChanged + "The rewritten file does not open: Error opening " + copy,
            "message");
    c.Check(SlotSummary(file.KeySlots()) == slots, "the slot list as before");
    // The old key slot area and header MAC are back in the object.
    c.Equal(file.UnlockWithSecret(U8(kSecret), U32(kSecret.size())), 1, "unlock again");
  });
  EXPECT_TRUE(ChildPassed(result));
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x"}));
}

// A copy that opens with the file's own key and carries the new slots, but
// whose data differ from the file's (another process put it there after it
// was written), never takes the file's place and is not left behind.
TEST_F(V2RewriteTest, ACopyThatHoldsOtherDataUnderTheSameKeyNeverReplacesTheFile) {
  V2Forge forge;
  forge.secret = kSecret;
  forge.data = data;
  dir.Write("x", forge.Build());
  const std::string before = ReadWholeFile(path);
  Bytes longer = data;
  longer.push_back(0);
  Bytes greater = data;
  ++greater.back();
  Bytes smaller = data;
  --smaller.front();
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {{"one byte more", longer}, {"the last byte greater", greater}, {"the first byte smaller", smaller}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    V2Forge other = forge;
    other.data = c.data;
    other.slots =
        std::vector<ForgedSlot>{{1, "", forge.PasswordSlotData(kSecret)}, {SmartCard, "card", CardData("card")}};
    const std::string forged = dir.Write("forged", other.Build());
    auto file = Unlocked();
    const auto slots = SlotSummary(file->KeySlots());
    {
      ScopedFaultPlan plan;
      plan.BeforeFirst(CallOn(FaultOp::kOpen, copy), [&] { ASSERT_EQ(std::rename(forged.c_str(), copy.c_str()), 0); });
      EXPECT_EQ(AddCard(*file, "card"), 0);
    }
    EXPECT_FALSE(PathExists(forged)) << "the copy was never checked";
    EXPECT_EQ(StdString(file->ErrorText()), kNotChanged + "The rewritten file does not hold the same data");
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(SlotSummary(file->KeySlots()), slots);
    EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x"}));
    EXPECT_EQ(Unlock(*file), 1) << StdString(file->ErrorText());
  }
}

TEST_F(V2RewriteTest, ASlotTheFormatCannotCarryFailsTheCheckOfTheCopy) {
  // Kind 0 ends a key slot list, so such a slot would vanish on disk.
  WriteFile();
  const std::string before = ReadWholeFile(path);
  auto file = Unlocked();
  const Bytes bytes(32, 7);
  EXPECT_EQ(file->AddKeySlot(0, "ghost", bytes.data(), 32), 0);
  EXPECT_EQ(StdString(file->ErrorText()), kNotChanged + "The rewritten file does not hold the new key slots");
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x"}));
  EXPECT_EQ(SlotSummary(file->KeySlots()).size(), 1u);
}

TEST_F(V2RewriteTest, ASlotWhoseUserNameHoldsZeroBytesIsCarriedOverUnchanged) {
  V2Forge forge;
  forge.secret = kSecret;
  forge.data = PatternBytes(3000, 6);
  forge.slots = std::vector<ForgedSlot>{{1, "", forge.PasswordSlotData(kSecret)},
                                        {SmartCard, std::string("card\0user", 9), PatternBytes(64, 7)},
                                        {RsaKey, std::string("\0", 1), PatternBytes(256, 8)}};
  dir.Write("x", forge.Build());
  const std::vector<std::string> before = SlotsOnDisk();
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[1].substr(0, 13), std::string("3 'card\0user'", 13));

  auto file = Unlocked();
  ASSERT_EQ(AddCard(*file, "new user"), 1) << StdString(file->ErrorText());
  std::vector<std::string> expected = before;
  expected.push_back(SlotSummary(file->KeySlots()).back());
  EXPECT_EQ(SlotsOnDisk(), expected);
  EXPECT_EQ(ReadV2(path, kSecret).data, forge.data);
}

TEST_F(V2RewriteTest, TheSmallestSlotAreaTakesSlotsUpToItsLastByte) {
  WriteFile(2048);
  auto file = Unlocked();
  // 2048 bytes: the password-or-key slot takes 16 + 40, a card slot 16 +
  // name + data.  The second card slot ends exactly at the end of the area.
  ASSERT_EQ(AddCard(*file, "a", 1024), 1) << StdString(file->ErrorText());
  ASSERT_EQ(AddCard(*file, "b", 2048 - 56 - 1041 - 17), 1) << StdString(file->ErrorText());
  const auto slots = SlotSummary(file->KeySlots());
  EXPECT_EQ(SlotsOnDisk(), slots);
  const std::string before = ReadWholeFile(path);

  EXPECT_EQ(
      file->AddRsaUser("alice", U8(SharedTestRsaKey(0).publicPem), U32(SharedTestRsaKey(0).publicPem.size()), nullptr),
      0);
  EXPECT_EQ(StdString(file->ErrorText()),
            kNotChanged + "No space left in the key slot area, encrypt the file with a larger --static-data-size");
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(SlotSummary(file->KeySlots()), slots);
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x"}));
  // The object still describes the file: a read through it works.
  EXPECT_EQ(file->Decrypt(), 1) << StdString(file->ErrorText());
  EXPECT_TRUE(ReadV2(path, kSecret).Ok());
}

TEST_F(V2RewriteTest, CheckOnlyVerifiesACopyAndKeepsTheOldFile) {
  WriteFile();
  const std::string before = ReadWholeFile(path);
  auto file = Unlocked();
  const auto slots = SlotSummary(file->KeySlots());
  file->checkOnly = true;
  file->backupOnRewrite = true;
  const auto& alice = SharedTestRsaKey(0);
  ASSERT_EQ(file->AddRsaUser("alice", U8(alice.publicPem), U32(alice.publicPem.size()), nullptr), 1)
      << StdString(file->ErrorText());
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(SlotSummary(file->KeySlots()), slots);
  EXPECT_TRUE(file->LastBackupName().IsEmpty());
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x"}));
  // The old key slot area and header MAC are back in the object.
  EXPECT_EQ(file->UnlockWithSecret(U8(kSecret), U32(kSecret.size())), 1) << StdString(file->ErrorText());

  // The object kept the old area: a real rewrite from it follows.
  file->checkOnly = false;
  file->backupOnRewrite = false;
  ASSERT_EQ(file->AddRsaUser("alice", U8(alice.publicPem), U32(alice.publicPem.size()), nullptr), 1)
      << StdString(file->ErrorText());
  EXPECT_EQ(SlotsOnDisk().size(), 2u);
  EXPECT_TRUE(ReadV2(path, kSecret).Ok());
}

TEST_F(V2RewriteTest, BackupsWithinOneSecondAreNumbered) {
  path = dir / "report.txt";
  bool sameSecond = false;
  for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
    for (const auto& name : FileNamesIn(dir.path())) std::filesystem::remove(dir / name);
    WriteFile();
    auto file = Unlocked();
    file->backupOnRewrite = true;
    std::vector<std::string> olds;
    std::vector<std::string> names;
    const std::time_t start = std::time(nullptr);
    for (const char* user : {"c1", "c2", "c3"}) {
      olds.push_back(ReadWholeFile(path));
      ASSERT_EQ(AddCard(*file, user), 1) << StdString(file->ErrorText());
      names.push_back(StdString(file->LastBackupName()));
    }
    if (std::time(nullptr) != start) continue;
    sameSecond = true;
    std::tm local{};
    localtime_r(&start, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = dir / ("report.backup-" + std::string(stamp));
    EXPECT_EQ(names, (std::vector<std::string>{base + ".txt", base + "-2.txt", base + "-3.txt"}));
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadWholeFile(names[i]), olds[i]) << names[i];
    EXPECT_EQ(FileNamesIn(dir.path()).size(), 4u);
    EXPECT_EQ(SlotsOnDisk().size(), 4u);
  }
  EXPECT_TRUE(sameSecond);
}

// The backup is complete on the disk before the copy is renamed over the
// file: otherwise a crash after the rename could leave neither the old file
// nor its backup.
TEST_F(V2RewriteTest, TheBackupIsOnTheDiskBeforeTheCopyTakesTheFilesPlace) {
  WriteFile();
  const std::string before = ReadWholeFile(path);
  auto file = Unlocked();
  file->backupOnRewrite = true;
  ScopedFaultPlan plan;
  ASSERT_EQ(AddCard(*file, "card"), 1) << StdString(file->ErrorText());
  const std::string backup = StdString(file->LastBackupName());
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(ReadWholeFile(backup), before);

  const size_t flushed = plan.Find(CallOn(FaultOp::kFileSync, backup));
  const size_t renamed = plan.Find(CallOn(FaultOp::kRename, copy));
  ASSERT_NE(flushed, ScopedFaultPlan::npos) << "the backup was never flushed";
  ASSERT_NE(renamed, ScopedFaultPlan::npos);
  EXPECT_LT(flushed, renamed);
  const auto written = CallOn(FaultOp::kWrite, backup);
  for (size_t i = flushed; i < plan.Calls().size(); ++i) {
    EXPECT_FALSE(written(plan.Calls()[i])) << "written after its flush";
  }
}

// A failure after the backup was made, or of the backup itself, leaves
// neither a backup nor the copy, and the file and the object as they were.
TEST_F(V2RewriteTest, AFailureAfterTheBackupTakesTheBackupAway) {
  WriteFile();
  const std::string before = ReadWholeFile(path);
  const auto isBackup = [](const SeamCall& call) {
    return std::filesystem::path(call.path).filename().string().rfind("x.backup-", 0) == 0;
  };
  const struct {
    const char* what;
    ScopedFaultPlan::Match match;
    std::function<std::string(const std::string& backup)> message;
  } cases[] = {
      {"the backup cannot be flushed",
       [&](const SeamCall& call) { return call.op == FaultOp::kFileSync && isBackup(call); },
       [](const std::string& backup) { return "Error writing the backup " + backup; }},
      {"the copy cannot be flushed", CallOn(FaultOp::kFileSync, copy),
       [&](const std::string&) { return "Cannot flush " + copy + " to disk"; }},
      {"the copy cannot be renamed", CallOn(FaultOp::kRename, copy),
       [&](const std::string&) { return "Cannot rename " + copy + " to " + path; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = Unlocked();
    file->backupOnRewrite = true;
    const auto slots = SlotSummary(file->KeySlots());
    std::string backup;
    {
      ScopedFaultPlan plan;
      plan.FailFirst(c.match, EIO);
      EXPECT_EQ(AddCard(*file, "card"), 0);
      EXPECT_TRUE(plan.Struck());
      const size_t made =
          plan.Find([&](const SeamCall& call) { return call.op == FaultOp::kCreate && isBackup(call); });
      ASSERT_NE(made, ScopedFaultPlan::npos) << "no backup was made";
      backup = dir / std::filesystem::path(plan.Calls()[made].path).filename().string();
    }
    EXPECT_EQ(StdString(file->ErrorText()), kNotChanged + c.message(backup));
    EXPECT_TRUE(file->LastBackupName().IsEmpty());
    EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x"}));
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(SlotSummary(file->KeySlots()), slots);
    EXPECT_EQ(Unlock(*file), 1) << StdString(file->ErrorText());
  }
}

TEST_F(V2RewriteTest, ACrashBetweenFlushAndRenameLeavesTheOldFileWhole) {
  const struct {
    const char* value;
    int status;
  } cases[] = {{"1", kCrashExitStatus}, {"0", 0}, {"yes", 0}, {"1 ", 0}};
  for (const auto& c : cases) {
    for (const auto& name : FileNamesIn(dir.path())) std::filesystem::remove(dir / name);
    WriteFile();
    const std::string before = ReadWholeFile(path);
    const auto slotsBefore = SlotsOnDisk();
    const ForkResult result = ForkRun([&](ChildChecks& checks) {
      ApplyEnvironment({{kCrashBeforeRenameVariable, std::string(c.value)}});
      KalmorV2File file;
      checks.Equal(file.Open(path.c_str()), 1, "Open");
      checks.Equal(file.UnlockWithSecret(U8(kSecret), U32(kSecret.size())), 1, "Unlock");
      checks.Equal(AddCard(file, "card"), 1, "AddKeySlot");
    });
    ASSERT_EQ(result.status, c.status) << c.value << "\n" << result.report;
    if (c.status == kCrashExitStatus) {
      // The old file whole, with its old slots; the flushed copy beside it
      // holds the same data and the new slot.
      EXPECT_EQ(ReadWholeFile(path), before);
      EXPECT_EQ(SlotsOnDisk(), slotsBefore);
      EXPECT_TRUE(ReadV2(path, kSecret).Ok());
      const DecodedV2 left = DecodeV2(ReadWholeFile(copy), kSecret);
      ASSERT_TRUE(left.ok) << left.failure;
      EXPECT_EQ(left.data, data);
      ASSERT_EQ(left.slots.size(), 2u);
      EXPECT_EQ(left.slots[1].name, "card");
      // Until it is removed, the next rewrite says so.
      auto file = Unlocked();
      EXPECT_EQ(AddCard(*file, "card"), 0);
      EXPECT_EQ(StdString(file->ErrorText()),
                kNotChanged + "Cannot create " + copy + " (remove it if it is left from an earlier run)");
    } else {
      EXPECT_EQ(SlotsOnDisk().size(), 2u) << c.value;
      EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"x"})) << c.value;
    }
  }
}

using KMHmacSinkTest = V2CryptoTest;

TEST_F(KMHmacSinkTest, MacsTheDataAndItsLengthWhateverThePieces) {
  const Bytes key = PatternBytes(32, 11);
  const struct {
    size_t length;
    std::vector<size_t> cuts;
  } cases[] = {
      {0, {}}, {1, {1}}, {1000, {0, 1, 999}}, {65536 * 2 + 5, {65536, 3, 65536, 2}}, {70000, {70000}},
  };
  for (const auto& c : cases) {
    const Bytes message = PatternBytes(c.length, 12);
    KMHmacSink sink(key.data());
    size_t at = 0;
    for (size_t cut : c.cuts) {
      ASSERT_EQ(sink.Write(message.data() + at, U32(cut)), 1);
      at += cut;
    }
    ASSERT_EQ(at, c.length);
    uint8_t out[32];
    ASSERT_EQ(sink.Final(out), 1);
    Bytes expected = message;
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(static_cast<uint64_t>(c.length) >> (8 * i)));
    EXPECT_EQ(Bytes(out, out + 32), HmacSha256(key, expected)) << c.length;
    EXPECT_EQ(sink.ByteCount(), c.length);
  }
}

}  // namespace
