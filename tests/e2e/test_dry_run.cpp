// Dry runs (--dry-run) of the built binary: every old file is opened with
// the run's credential and read to its end as its conversion would read it;
// what the conversion would refuse, also what it finds only after writing
// (an RSA user's key that the new file cannot take, access that the new
// file cannot carry), is refused with the conversion's own lines; a file
// that would convert says "Would convert"; and nothing on disk changes.
// The conversion that follows on the same files comes to the same verdicts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ConversionTest.h"
#include "DirectoryListing.h"
#include "OldFileFixtures.h"
#include "OtherProcessLock.h"
#include "Process.h"
#include "SoftHsm.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestMount.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "v1/KalmorV1Records.h"

namespace fs = std::filesystem;

namespace {

const char kOtherPassword[] = "battery staple";
constexpr int kNobody = 65534;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool NameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '/';
}

// The lines that name `path` as a whole (not as part of a longer name), in
// the order printed.
std::vector<std::string> LinesNaming(const std::vector<std::string>& lines, const std::string& path) {
  std::vector<std::string> naming;
  for (const std::string& line : lines) {
    for (size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
      const size_t end = at + path.size();
      if ((at == 0 || !NameCharacter(line[at - 1])) &&
          (end == line.size() || !NameCharacter(line[end]) || (line[end] == '.' && end + 1 == line.size()))) {
        naming.push_back(line);
        break;
      }
    }
  }
  return naming;
}

// A dry run's line as the conversion prints it.
std::string AsConversion(const std::string& line) {
  for (const auto& [would, did] : {std::pair<std::string, std::string>{"Would convert ", "Converted "},
                                   std::pair<std::string, std::string>{"Would remove ", "Removed "}}) {
    if (line.rfind(would, 0) == 0) return did + line.substr(would.size());
  }
  return line;
}

// What a run says about one file: its lines in the dry run's words, and
// for a file that would convert, its output and plain data.
struct FileVerdict {
  std::string path;
  std::vector<std::string> lines;
  std::string output = {};  // empty: not converted
  std::string plain = {};
  bool removed = false;  // a leftover that the conversion removes
};

// What a whole run prints: lines before the files' (in order), each file's
// lines, the summary line (empty: none), and the exit status.
struct RunVerdict {
  std::vector<std::string> first;
  std::vector<FileVerdict> files;
  std::string summary;
  int status = 0;
};

// `r` printed exactly what `expected` says, in the dry run's words or, with
// `conversion`, in the conversion's (which prints no `first` lines: it makes
// the directory).  A file's lines come whole, in their order; the order of
// the files is the walk's, or with several jobs the order they were done in.
void ExpectVerdict(const ProcessResult& r, const RunVerdict& expected, bool conversion) {
  EXPECT_EQ(r.status, expected.status) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> lines = Lines(r.err);
  size_t count = 0;
  if (!conversion) {
    ASSERT_GE(lines.size(), expected.first.size()) << r.err;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.first.size())),
              expected.first);
    count += expected.first.size();
  }
  for (const FileVerdict& file : expected.files) {
    std::vector<std::string> want = file.lines;
    if (conversion) std::transform(want.begin(), want.end(), want.begin(), AsConversion);
    EXPECT_EQ(LinesNaming(lines, file.path), want) << file.path << "\n" << r.err;
    count += want.size();
  }
  if (!expected.summary.empty()) {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), conversion ? AsConversion(expected.summary) : expected.summary);
    ++count;
  }
  EXPECT_EQ(lines.size(), count) << r.err;
}

// The dry run's switches for one job and for two, which must come to the
// same lines; one job alone for the Windows build, which starts no workers
// (and says so).
std::vector<std::vector<std::string>> OneJobAndTwo() {
  if (TestingWindowsBuild()) return {{"--jobs=1"}};
  return {{"--jobs=1"}, {"--jobs=2"}};
}

class DryRunTest : public ConversionTest {
 protected:
  void SetUp() override {
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    dir.Write("pw-other.txt", std::string(kOtherPassword) + "\n");
  }

  // An old file whose last chunk has one bit flipped: only reading the file
  // to its end finds it.
  std::string MakeDamaged(const std::string& name, const std::string& plain, V1WriteOptions options = {}) const {
    if (options.secret == V1WriteOptions{}.secret) options.secret = kPassword;
    options.storedName = fs::path(name).filename().string();
    const V1WrittenFile file = BuildV1File(plain, options);
    EXPECT_TRUE(file.ok()) << file.error;
    EXPECT_GE(file.chunkOffsets.size(), 3u);
    std::string bytes = file.bytes;
    if (!file.chunkOffsets.empty()) bytes[file.chunkOffsets.back() + kalshift::v1::kV1CiphertextOffset + 1] ^= 0x10;
    return dir.Write(name, bytes);
  }

  // Runs the dry run with `args`, checks what it prints and that nothing
  // under the test directory changed, then the conversion with the same
  // arguments: the same verdicts in the conversion's words, the files that
  // would convert converted, the others as they were.  `secret` opens the
  // new files.
  void DryRunThenConvert(const std::vector<std::string>& args, const RunVerdict& expected, const std::string& secret,
                         const std::vector<std::vector<std::string>>& dryVariants = {{}}, ProcessOptions options = {}) {
    const std::map<std::string, std::string> before = TreeStateUnder(dir.path());
    const bool leftovers = HasTemporaryFiles(dir.path());
    for (const std::vector<std::string>& variant : dryVariants) {
      std::vector<std::string> dryArgs = {"--dry-run"};
      dryArgs.insert(dryArgs.end(), variant.begin(), variant.end());
      dryArgs.insert(dryArgs.end(), args.begin(), args.end());
      SCOPED_TRACE("dry run: " + testing::PrintToString(dryArgs));
      ExpectVerdict(Run(dryArgs, options), expected, false);
      EXPECT_EQ(TreeStateUnder(dir.path()), before);
    }
    SCOPED_TRACE("conversion: " + testing::PrintToString(args));
    ExpectVerdict(Run(args, options), expected, true);
    const std::map<std::string, std::string> after = TreeStateUnder(dir.path());
    for (const FileVerdict& file : expected.files) {
      const std::string relative = fs::relative(dir / file.path, dir.path()).string();
      if (file.removed) {
        EXPECT_EQ(after.count(relative), 0u) << file.path;
        continue;
      }
      if (file.output.empty()) {
        EXPECT_EQ(after.at(relative), before.at(relative)) << file.path;
        continue;
      }
      V2ReadResult v2 = ReadV2(dir / file.output, secret);
      ASSERT_TRUE(v2.Ok()) << file.output << ": " << v2.error;
      EXPECT_TRUE(ToString(v2.data) == file.plain) << file.output;
    }
    if (!leftovers) {
      EXPECT_FALSE(HasTemporaryFiles(dir.path()));
    }
  }
};

std::string Converts(const std::string& path, const std::string& output = "") {
  return "Would convert " + path + (output.empty() ? "" : " to " + output) + " (2023103 to 2026102)";
}
std::vector<std::string> CannotDecrypt(const std::string& path, const std::string& reason) {
  return {"ERROR: Cannot decrypt " + path, "ERROR: " + path + ": " + reason};
}

// A tree of old files of two passwords with every kind of refusal the
// conversion makes before and while it reads, run in place, into an
// --outdir that holds an output already, and into one that is not made
// yet; each dry run with one job and with two.
TEST_F(DryRunTest, ATreeComesToTheConversionsVerdictsAndNothingChanges) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string secret;  // opens the files converted
    RunVerdict verdict;
  };
  const std::string a1 = Pattern(3000, 1), a2 = Pattern(2000, 2), b1 = Pattern(2500, 3), linked = Pattern(900, 4);
  const auto badPassword = [](const std::string& path) {
    return CannotDecrypt(path, "Decrypt file header error  AES_ERROR_AUTH_FAILED");
  };
  const auto hardLinked = [](const std::string& path) {
    return std::vector<std::string>{"ERROR: " + path +
                                    " has 2 hard links; converting it in place would split them. Use --outdir, or "
                                    "remove the other links"};
  };
  const std::vector<std::string> skipNew = {"Skipping tree/new.kal, already in the 2026102 format"};
  const std::vector<std::string> skipHeld = {"Skipping tree/held.kal, it is being converted by another process"};
  const std::vector<std::string> unnamed = CannotDecrypt("tree/unnamed.kal", "The old file has no stored file name");
  const std::string noIntegrity =
      "NOTE: tree/sub/a2.kal has no integrity record, so removed or reordered chunks and a cut at a chunk boundary "
      "could not be checked";
  const std::string usersOfA2 =
      "NOTE: tree/sub/a2.kal: These users of the old file must be added again with kalmor: RSA user bob";
  const std::vector<Case> cases = {
      {"in place",
       {"--password-file=pw.txt", "-R", "tree"},
       kPassword,
       {{},
        {{"tree/a1.kal", {Converts("tree/a1.kal")}, "tree/a1.kal", a1},
         {"tree/sub/a2.kal", {Converts("tree/sub/a2.kal"), noIntegrity, usersOfA2}, "tree/sub/a2.kal", a2},
         {"tree/b1.kal", badPassword("tree/b1.kal")},
         {"tree/damaged.kal", CannotDecrypt("tree/damaged.kal", "File buf crypt error AES_ERROR_AUTH_FAILED")},
         {"tree/unnamed.kal", unnamed},
         {"tree/new.kal", skipNew},
         {"tree/notes.txt", {}},
         {"tree/linked.kal", hardLinked("tree/linked.kal")},
         {"tree/linked-twin.kal", hardLinked("tree/linked-twin.kal")},
         {"tree/held.kal", skipHeld}},
        "Would convert 2, skipped 3, failed 5",
        1}},
      {"into an --outdir that holds an output",
       {"--password-file=pw-other.txt", "--outdir=out", "-R", "tree"},
       kOtherPassword,
       {{},
        {{"tree/a1.kal", {"ERROR: tree/a1.kal: Output file out/a1.kal exists, use -o to overwrite"}},
         {"tree/sub/a2.kal", badPassword("tree/sub/a2.kal")},
         {"tree/b1.kal", {Converts("tree/b1.kal", "out/b1.kal")}, "out/b1.kal", b1},
         {"tree/damaged.kal", badPassword("tree/damaged.kal")},
         {"tree/unnamed.kal", badPassword("tree/unnamed.kal")},
         {"tree/new.kal", skipNew},
         {"tree/notes.txt", {}},
         {"tree/linked.kal", {Converts("tree/linked.kal", "out/linked.kal")}, "out/linked.kal", linked},
         {"tree/linked-twin.kal",
          {Converts("tree/linked-twin.kal", "out/linked-twin.kal")},
          "out/linked-twin.kal",
          linked},
         {"tree/held.kal", skipHeld}},
        "Would convert 3, skipped 3, failed 4",
        1}},
      {"into an --outdir not made yet",
       {"--password-file=pw.txt", "--outdir=made/later", "tree/a1.kal", "tree/b1.kal", "tree/held.kal"},
       kPassword,
       {{"Would create directory made/later"},
        {{"tree/a1.kal", {Converts("tree/a1.kal", "made/later/a1.kal")}, "made/later/a1.kal", a1},
         {"tree/b1.kal", badPassword("tree/b1.kal")},
         {"tree/held.kal", skipHeld}},
        "Would convert 1, skipped 1, failed 1",
        1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "tree");
    fs::remove_all(dir / "out");
    fs::remove_all(dir / "made");
    MakeOld("tree/a1.kal", a1);
    MakeOld("tree/sub/a2.kal", a2,
            {.integrity = false, .users = {{.userName = "bob", .publicKeyPem = SharedTestRsaKey(1).publicPem}}});
    MakeOld("tree/b1.kal", b1, {.secret = kOtherPassword});
    MakeDamaged("tree/damaged.kal", Pattern(5000, 5));
    MakeOld("tree/unnamed.kal", "no name", {.storedName = ""});
    ASSERT_EQ(WriteV2(dir / "tree/new.kal", kPassword, "new.kal", PatternBytes(100)), "");
    dir.Write("tree/notes.txt", "just notes\n");
    MakeOld("tree/linked.kal", linked, {.secret = kOtherPassword});
    fs::create_hard_link(dir / "tree/linked.kal", dir / "tree/linked-twin.kal");
    const std::string held = MakeOld("tree/held.kal", "held data");
    dir.Write("out/a1.kal", "an output there already");
    const OtherProcessLock lock(held);
    ASSERT_TRUE(lock.Held());
    DryRunThenConvert(c.args, c.verdict, c.secret, OneJobAndTwo());
  }
}

std::string UsersToAddAgain(const std::string& path, const std::string& users) {
  return "NOTE: " + path + ": These users of the old file must be added again with kalmor: " + users;
}

// An RSA user's run: the key that opens the old files is judged once per
// run against a new file's RSA key slot, so that one the new file cannot
// take (too small, too large for a slot) is refused, after the file was
// read, with the conversion's lines; with two jobs the workers take the
// verdict their parent reached.
TEST_F(DryRunTest, AnRsaUsersKeyThatTheNewFileCannotTakeIsRefusedBeforehand) {
  const TestRsaKeyPair weak = MakeTestRsaKeyPair(2047);
  const TestRsaKeyPair& oversized = OversizedTestRsaKey();
  ASSERT_FALSE(weak.privatePem.empty());
  ASSERT_FALSE(oversized.privatePem.empty());
  struct Case {
    const char* what;
    const TestRsaKeyPair* key;
    std::string refusal;  // empty: the key fits
  };
  const std::vector<Case> cases = {
      {"a key of 2048 bits", &SharedTestRsaKey(0), ""},
      {"a key of 2047 bits", &weak, "The public key must be an RSA key of at least 2048 bits"},
      {"a key of 8320 bits", &oversized,
       "RSA-OAEP encryption of the file key failed: the key has 8320 bits, and RSA keys of 2048 to 8192 bits are "
       "accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "r");
    dir.Write("alice.pem", c.key->privatePem);
    const std::vector<V1UserBlock> users = {{.userName = "alice", .publicKeyPem = c.key->publicPem},
                                            {.userName = "bob", .publicKeyPem = SharedTestRsaKey(1).publicPem}};
    RunVerdict verdict;
    for (const std::string name : {"r/f1.kal", "r/f2.kal"}) {
      const std::string plain = Pattern(4000, static_cast<uint32_t>(name[3]));
      MakeOld(name, plain, {.users = users});
      if (c.refusal.empty()) {
        verdict.files.push_back({name, {Converts(name), UsersToAddAgain(name, "RSA user bob")}, name, plain});
      } else {
        verdict.files.push_back({name,
                                 {"ERROR: " + name + ": Cannot add the RSA key for user alice to the new file",
                                  "ERROR: " + name + ": " + c.refusal}});
      }
    }
    verdict.summary =
        c.refusal.empty() ? "Would convert 2, skipped 0, failed 0" : "Would convert 0, skipped 0, failed 2";
    verdict.status = c.refusal.empty() ? 0 : 1;
    DryRunThenConvert({"--rsa-key=alice.pem", "--rsa-key-username=alice", "r/f1.kal", "r/f2.kal"}, verdict, kPassword,
                      OneJobAndTwo());
  }
}

// A smart-card user's run through SoftHSM2: every file is opened on the
// card and read to its end, a file damaged late is found, and nothing in
// the directory changes.
TEST_F(DryRunTest, ASmartCardRunReadsEveryFileThroughTheCard) {
  KALSHIFT_SKIP_ON_WINDOWS("SoftHSM2 is a Linux library, which a Windows program cannot load");
  SoftHsm hsm;
  ASSERT_TRUE(hsm.Ready()) << hsm.Error();
  const std::string pin = "246810";
  const std::optional<unsigned long> slot = hsm.InitToken("alice card", pin);
  ASSERT_TRUE(slot) << hsm.Error();
  ASSERT_TRUE(hsm.ImportKeyPair(*slot, pin, "01", "alice key", SharedTestRsaKey(0))) << hsm.Error();
  dir.Write("pin.txt", pin + "\n");
  const V1UserBlock alice = {.userName = "alice", .keyType = 2, .publicKeyPem = SharedTestRsaKey(0).publicPem};
  const V1UserBlock bob = {.userName = "bob", .keyType = 1, .publicKeyPem = SharedTestRsaKey(1).publicPem};
  const std::string plain = Pattern(9000, 7);
  MakeOld("card/a.kal", plain, {.users = {bob, alice}});
  MakeDamaged("card/damaged.kal", Pattern(5000, 8), {.users = {alice}});
  ProcessOptions options;
  options.environment = hsm.Environment();
  DryRunThenConvert(
      {"--smartcard-cert", "--smartcard-username=alice", "--smartcard-provider=" + SoftHsm::ModulePath(),
       "--smartcard-pin-file=pin.txt", "card/a.kal", "card/damaged.kal"},
      {{},
       {{"card/a.kal",
         {Converts("card/a.kal"), UsersToAddAgain("card/a.kal", "RSA user bob smart card user alice")},
         "card/a.kal",
         plain},
        {"card/damaged.kal", CannotDecrypt("card/damaged.kal", "File buf crypt error AES_ERROR_AUTH_FAILED")}},
       "Would convert 1, skipped 0, failed 1",
       1},
      kPassword, {{}}, options);
}

// With --remove-leftovers a leftover that the conversion would remove is
// examined the same way and kept ("Would remove"); one that the conversion
// keeps is reported alike.
TEST_F(DryRunTest, LeftoversAreExaminedButNotRemoved) {
  const std::string removable = "l/f.kal.kalshift_0123456789abcdef.tmp";
  const std::string young = "l/g.kal.kalshift_0123456789abcdef.tmp";
  const std::string plain = Pattern(1200, 9);
  MakeOld("l/f.kal", plain);
  MakeOld("l/g.kal", "g data");
  ASSERT_EQ(WriteV2(dir / removable, kPassword, "f.kal", PatternBytes(300)), "");
  ASSERT_EQ(WriteV2(dir / young, kPassword, "g.kal", PatternBytes(300)), "");
  fs::last_write_time(dir / removable, fs::file_time_type::clock::now() - std::chrono::hours(1));
  DryRunThenConvert({"--password-file=pw.txt", "--remove-leftovers", removable, young, "l/f.kal"},
                    {{},
                     {{removable, {"Would remove " + removable + ", left by an interrupted run"}, "", "", true},
                      {young,
                       {"NOTE: Keeping " + young +
                        ", named like a leftover of an interrupted run: it was modified less than 10 minutes ago"}},
                      {"l/f.kal", {Converts("l/f.kal")}, "l/f.kal", plain}},
                     "Would convert 1, skipped 2, failed 0",
                     0},
                    kPassword);
}

// Root's runs: access that the output's file system cannot hold (a ramfs
// has neither ACLs nor extended attributes), also where the --outdir is
// yet to be made on it; and, run as nobody, files in place whose owner or
// group nobody cannot give a new file.
TEST_F(DryRunTest, AccessTheNewFileCouldNotTakeIsRefusedBeforehand) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX owners, groups, ACLs and extended attributes; Windows carries the DACL");
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system and making files of other users need root";
  if (::access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl (Debian's acl package) is missing";
  TestMount mount(dir / "plainfs", "ramfs", "mode=0755");
  if (!mount.Mounted()) GTEST_SKIP() << mount.Why();
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "pw.txt").c_str(), 0644);
  tool = ToolThatUserCanRun(kNobody, dir / "bin");
  ASSERT_FALSE(tool.empty());

  const std::string acl = "a/acl.kal", attr = "a/attr.kal", plainName = "a/plain.kal";
  const std::string plain = Pattern(2000, 10);
  MakeOld(acl, "acl data");
  MakeOld(attr, "attr data");
  MakeOld(plainName, plain);
  ProcessResult set = RunProgram("/usr/bin/setfacl", {"-m", "u:" + std::to_string(kNobody) + ":---", dir / acl});
  ASSERT_EQ(set.status, 0) << set.err;
  ASSERT_EQ(::setxattr((dir / attr).c_str(), "user.origin", "value", 5, 0), 0);
  const auto notCarried = [](const std::string& what, const std::string& path) {
    return std::vector<std::string>{"ERROR: Cannot carry the " + what + " of " + path +
                                    " over to the new file: Operation not supported"};
  };
  const auto ownerRefused = [](const std::string& path, int uid, int gid) {
    return std::vector<std::string>{"ERROR: Cannot give the new file for " + path +
                                    " the owner and group of the old file (uid " + std::to_string(uid) + ", gid " +
                                    std::to_string(gid) +
                                    "): Operation not permitted; only its owner or root can convert it in place"};
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int runAs;  // -1: root
    RunVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"onto a file system without ACLs and attributes",
       {"--password-file=pw.txt", "--outdir=plainfs", acl, attr, plainName},
       -1,
       {{},
        {{acl, notCarried("access list", acl)},
         {attr, notCarried("extended attributes", attr)},
         {plainName, {Converts(plainName, "plainfs/plain.kal")}, "plainfs/plain.kal", plain}},
        "Would convert 1, skipped 0, failed 2",
        1}},
      {"into a directory yet to be made there",
       {"--password-file=pw.txt", "--outdir=plainfs/not/yet", acl, attr},
       -1,
       {{"Would create directory plainfs/not/yet"},
        {{acl, notCarried("access list", acl)}, {attr, notCarried("extended attributes", attr)}},
        "Would convert 0, skipped 0, failed 2",
        1}},
      {"in place, as nobody",
       {"--password-file=pw.txt", "s/other.kal", "s/group.kal", "s/own.kal"},
       kNobody,
       {{},
        {{"s/other.kal", ownerRefused("s/other.kal", 12345, 12346)},
         {"s/group.kal", ownerRefused("s/group.kal", kNobody, 12346)},
         {"s/own.kal", {Converts("s/own.kal")}, "s/own.kal", "nobody's data"}},
        "Would convert 1, skipped 0, failed 2",
        1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "s");
    for (const auto& [name, owner, group] : {std::tuple<std::string, int, int>{"s/other.kal", 12345, 12346},
                                             {"s/group.kal", kNobody, 12346},
                                             {"s/own.kal", kNobody, kNobody}}) {
      const std::string path = MakeOld(name, name == "s/own.kal" ? "nobody's data" : "data of " + name);
      ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(group)), 0);
      ::chmod(path.c_str(), 0644);
    }
    ::chmod((dir / "s").c_str(), 0777);
    ProcessOptions options;
    options.runAsUser = c.runAs;
    DryRunThenConvert(c.args, c.verdict, kPassword, {{}}, options);
  }
}

}  // namespace
