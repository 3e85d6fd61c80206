// Conversion of old files by the built binary, as an administrator runs it:
// messages, exit status, and what is left on disk afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConversionTest.h"
#include "DirectoryListing.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "Terminal.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"
#include "crypto/HashSink.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

// These tests make old-format files in a temporary directory, run the tool on them as a separate
// process, and judge the run by its exit status, its messages and what is on disk afterwards. A
// successful conversion is read back with ReadV2 under the same secret and compared with the
// original plain text. For a failed or interrupted one, the old file's bytes are read before the
// run and compared afterwards, since an in-place conversion replaces the file under its own name.
// Searching for leftover temporary files shows whether a run cleaned up after itself.
class ConvertTest : public ConversionTest {};

TEST_F(ConvertTest, ConvertsInPlaceAndTheNewFileOpensWithTheSamePassword) {
  // The sizes cover an empty file, a single byte, one below, at and above 768, and 3 MiB, so both
  // sides of that boundary and a long file are converted.
  for (size_t size : {size_t{0}, size_t{1}, size_t{767}, size_t{768}, size_t{769}, size_t{3} << 20}) {
    std::string plain = Pattern(size, static_cast<unsigned>(size));
    std::string name = "data" + std::to_string(size) + ".kal";
    std::string path = MakeOld(name, plain);
    // The lambda is called on the spot as the second argument. Arguments are evaluated before Run
    // is entered, so pw.txt exists by the time the tool starts, and the options stay at their
    // defaults.
    ProcessResult r = Run({"--password-file=pw.txt", name}, [&] {
      dir.Write("pw.txt", std::string(kPassword) + "\n");
      return ProcessOptions{};
    }());
    EXPECT_EQ(r.status, 0) << size << "\n" << r.err;
    // The comparison is exact, so a run over one named file must print this line alone, without
    // the "Converted 1, skipped 0, failed 0" kind of summary that a directory walk ends with.
    EXPECT_EQ(r.err, "Converted " + name + " (2023103 to 2026102)\n");
    EXPECT_EQ(r.out, "");
    V2ReadResult v2 = ReadV2(path, kPassword);
    ASSERT_TRUE(v2.Ok()) << size << ": " << v2.error;
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 3 MiB of binary data, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(ToString(v2.data) == plain) << size;
    EXPECT_EQ(v2.name, name);
    EXPECT_FALSE(HasTemporaryFiles(dir.path()));
  }
}

TEST_F(ConvertTest, EveryWayOfGivingThePassword) {
  std::string plain = Pattern(2000);
  // The new file must open with the bare kPassword, so the tool has to take the first line only
  // and drop both the carriage return and the newline.
  dir.Write("pw.txt", std::string(kPassword) + "\r\nsecond line\n");
  struct Case {
    std::vector<std::string> args;
    ProcessOptions options;
  };
  ProcessOptions viaFd;
  viaFd.extraInputs = {{3, std::string(kPassword) + "\n"}};
  ProcessOptions viaStdin;
  // No newline follows the password here, unlike on descriptor 3 above, so the end of input has to
  // finish it as well.
  viaStdin.standardInput = std::string(kPassword);
  std::vector<Case> cases = {
      {{"--password=" + std::string(kPassword)}, {}},
      {{"--password-file=pw.txt"}, {}},
      {{"--password-fd=3"}, viaFd},
      {{"--password-fd=-"}, viaStdin},
  };
  int i = 0;
  for (auto& c : cases) {
    // A fresh old file is needed for every case, because one that is already converted would be
    // skipped and the password never tried.
    std::string name = "f" + std::to_string(i++) + ".kal";
    std::string path = MakeOld(name, plain);
    c.args.push_back(name);
    ProcessResult r = Run(c.args, c.options);
    EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
    EXPECT_TRUE(ToString(ReadV2(path, kPassword).data) == plain) << c.args[0];
  }
}

TEST_F(ConvertTest, KeyFileOpensTheOldFileAndTheNewOne) {
  // The same 100 bytes are the content of k.key, the secret of the old file and the secret that
  // must open the new one, so a key altered on the way in would fail one of the two steps.
  std::string key = Pattern(100, 7);
  dir.Write("k.key", key);
  V1WriteOptions options;
  options.secret = key;
  std::string path = MakeOld("keyed.kal", "payload", options);
  ProcessResult r = Run({"--key=k.key", "keyed.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ToString(ReadV2(path, key).data), "payload");
}

TEST_F(ConvertTest, PasswordAtTheTerminalPrompt) {
  KALSHIFT_SKIP_ON_WINDOWS("the console's raw keys cannot be typed into a Windows program under wine from a test");
  std::string path = MakeOld("prompted.kal", "typed in");
  TerminalSession t("cd " + ShellQuote(dir.path()) + " && " + ToolShellCommand() +
                    " --new-iter=1000 prompted.kal");
  ASSERT_TRUE(t.WaitFor("Password: "));
  t.SendKeys(kPassword, true);
  t.SendKeys("Enter");
  // The screen is examined only after the exit marker has appeared; reading it or the file earlier
  // could catch the conversion half done.
  ASSERT_TRUE(t.WaitFor("EXIT=", 30)) << t.Screen();
  EXPECT_NE(t.Screen().find("Converted prompted.kal (2023103 to 2026102)"), std::string::npos) << t.Screen();
  EXPECT_NE(t.Screen().find("EXIT=0"), std::string::npos);
  EXPECT_EQ(ToString(ReadV2(path, kPassword).data), "typed in");
}

TEST_F(ConvertTest, SecondRunSkipsConvertedFiles) {
  MakeOld("a.kal", "one");
  MakeOld("b.kal", "two");
  // The second run proves something only if this one really converted both files, hence the
  // assertion.
  ASSERT_EQ(Run({"--password=" + std::string(kPassword), "a.kal", "b.kal"}).status, 0);
  ProcessResult r = Run({"--password=" + std::string(kPassword), "a.kal", "b.kal"});
  EXPECT_EQ(r.status, 0);
  // The two messages are searched for as one string, so they must follow each other directly and
  // in the order of the arguments.
  EXPECT_NE(r.err.find("Skipping a.kal, already in the 2026102 format\nSkipping b.kal, already in the 2026102 "
                       "format\n"),
            std::string::npos)
      << r.err;
}

TEST_F(ConvertTest, OutdirKeepsTheOldFiles) {
  std::string plain = Pattern(5000);
  std::string oldBytes = ReadWholeFile(MakeOld("src/a/same.kal", plain));
  MakeOld("src/b/same.kal", "other");
  // Both inputs are called same.kal and therefore map to out/same.kal. The first conversion
  // creates it and the second is refused, so the run ends with status 1 although one file was
  // converted.
  ProcessResult r = Run({"--password=" + std::string(kPassword), "--outdir=out", "src/a/same.kal", "src/b/same.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Converted src/a/same.kal to out/same.kal (2023103 to 2026102)\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ERROR: src/b/same.kal: Output file out/same.kal exists, use -o to overwrite\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadWholeFile(dir / "src/a/same.kal"), oldBytes);
  EXPECT_TRUE(ToString(ReadV2(dir / "out/same.kal", kPassword).data) == plain);

  // With -o the second file replaces the first one's output.
  r = Run({"--password=" + std::string(kPassword), "-o", "--outdir=out", "src/b/same.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ToString(ReadV2(dir / "out/same.kal", kPassword).data), "other");
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(ConvertTest, OutdirThatIsTheFilesOwnDirectory) {
  std::string path = MakeOld("here.kal", "in place");
  ProcessResult r = Run({"--password=" + std::string(kPassword), "--outdir=.", "here.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: here.kal: Output file ./here.kal exists, use -o to overwrite\n"), std::string::npos)
      << r.err;
  // The output directory is now given as an absolute path and is again the file's own. With -o
  // this counts as a conversion in place: the expected message has no "to <output>" part.
  r = Run({"--password=" + std::string(kPassword), "--outdir=" + dir.path(), "-o", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Converted " + path + " (2023103 to 2026102)\n"), std::string::npos) << r.err;
  EXPECT_EQ(ToString(ReadV2(path, kPassword).data), "in place");
}

TEST_F(ConvertTest, WalkSkipsOtherFilesAndListsUsers) {
  MakeOld("tree/a.kal", "A");
  dir.Write("tree/notes.txt", "just text");
  V1WriteOptions withUsers;
  // The two key types show up in the expected note: type 1 is reported as an RSA user and type 2
  // as a smart card user.
  withUsers.users.push_back({.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem});
  withUsers.users.push_back({.userName = "bob", .keyType = 2, .publicKeyPem = SharedTestRsaKey(1).publicPem});
  MakeOld("tree/sub/b.kal", "B", withUsers);
  ProcessResult r = Run({"--password=" + std::string(kPassword), "-R", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first line of the output is cut off before the comparison. The rest is matched whole,
  // which fixes the order of the walk and shows that notes.txt is counted as skipped without a
  // line of its own; only the -v run below names it.
  EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
            "Converted tree/a.kal (2023103 to 2026102)\n"
            "Converted tree/sub/b.kal (2023103 to 2026102)\n"
            "NOTE: tree/sub/b.kal: These users of the old file must be added again with kalmor: RSA user alice smart "
            "card user bob\n"
            "Converted 2, skipped 1, failed 0\n");
  EXPECT_EQ(ReadWholeFile(dir / "tree/notes.txt"), "just text");
  r = Run({"--password=" + std::string(kPassword), "-v", "-R", "tree"});
  EXPECT_NE(r.err.find("Skipping tree/notes.txt, not an kalmor encrypted file\n"), std::string::npos) << r.err;
}

TEST_F(ConvertTest, FailuresLeaveEverythingAsItWas) {
  struct Case {
    std::string label;
    // Called in the loop below, not while the table is built. Files of earlier cases stay in the
    // directory, so the cases use different names.
    std::function<std::string()> make;  // returns the old file's name
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {"wrong password", [&] { MakeOld("w.kal", "x"); return std::string("w.kal"); },
       {"--password=wrong password"},
       "ERROR: Cannot decrypt w.kal\nERROR: w.kal: Decrypt file header error  AES_ERROR_AUTH_FAILED\n"},
      {"short password", [&] { MakeOld("s.kal", "x"); return std::string("s.kal"); },
       {"--password=1234567"},
       "ERROR: Cannot decrypt s.kal\nERROR: s.kal: Decrypt file header error  AES_ERROR_SECRET_MIN_LENGTH\n"},
      {"wrong iterations", [&] { MakeOld("i.kal", "x"); return std::string("i.kal"); },
       {"--password=" + std::string(kPassword), "--iter=1001"},
       "ERROR: Cannot decrypt i.kal\nERROR: i.kal: Decrypt file header error  AES_ERROR_AUTH_FAILED\n"},
      {"no stored name",
       [&] {
         V1WriteOptions o;
         // With no argument, emplace() stores a name that is present but empty, which is not the
         // same as leaving the option unset.
         o.storedName.emplace();
         MakeOld("n.kal", Pattern(3000), o);
         return std::string("n.kal");
       },
       {"--password=" + std::string(kPassword)},
       // Nothing was written: no "Error writing decrypted data".
       "ERROR: Cannot decrypt n.kal\nERROR: n.kal: The old file has no stored file name\n"},
      {"no stored name, no data",
       [&] {
         V1WriteOptions o;
         o.storedName.emplace();
         // The same missing name with no data is reported at a later stage: the 3000-byte file
         // above fails as "Cannot decrypt", this one as "Cannot write the new file".
         MakeOld("e.kal", "", o);
         return std::string("e.kal");
       },
       {"--password=" + std::string(kPassword)},
       "ERROR: Cannot write the new file for e.kal\nERROR: e.kal: The old file has no stored file name\n"},
      {"damaged chunk",
       [&] {
         V1WrittenFile f = BuildV1File(Pattern(5000), [] {
           V1WriteOptions o;
           o.secret = kPassword;
           o.storedName.emplace("d.kal");
           return o;
         }());
         // Flips the lowest bit of one byte, 100 bytes past the start of the third chunk. The two
         // chunks before it are intact, so the error arises in the middle of the data and not in
         // the header.
         f.bytes[f.chunkOffsets[2] + 100] ^= 0x01;
         dir.Write("d.kal", f.bytes);
         return std::string("d.kal");
       },
       {"--password=" + std::string(kPassword)},
       "ERROR: Cannot decrypt d.kal\nERROR: d.kal: File buf crypt error AES_ERROR_AUTH_FAILED\n"},
  };
  for (const auto& c : cases) {
    std::string name = c.make();
    std::string before = ReadWholeFile(dir / name);
    // Taken after the old file is made and before the tool runs, so a temporary or partial output
    // left by the run would show as a difference.
    auto listing = RelativePathsUnder(dir.path());
    std::vector<std::string> args = c.args;
    args.push_back(name);
    ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 1) << c.label;
    std::string err = r.err;
    // An optional leading warning line is dropped, so "WARNING: a\nERROR: b\n" is compared as
    // "ERROR: b\n".
    if (err.rfind("WARNING: ", 0) == 0) err = err.substr(err.find('\n') + 1);
    EXPECT_EQ(err, c.err) << c.label;
    EXPECT_EQ(ReadWholeFile(dir / name), before) << c.label;
    EXPECT_EQ(RelativePathsUnder(dir.path()), listing) << c.label;
  }
}

TEST_F(ConvertTest, UnwritableOutputDirectory) {
  KALSHIFT_SKIP_ON_WINDOWS("runs the program as another user, and wine runs only for the owner of its prefix; Windows decides access by ACLs");
  std::string plain = Pattern(1000);
  MakeOld("in/a.kal", plain);
  dir.MakeDir("out");
  // The empty entry is the test directory itself. Another user must be able to pass through these
  // directories and read the input, so that only the output directory, made read-only afterwards,
  // can cause the failure.
  for (const char* p : {"", "/in", "/in/a.kal", "/out"}) ::chmod((dir.path() + p).c_str(), 0755);
  ::chmod((dir / "in/a.kal").c_str(), 0644);
  ::chmod((dir / "out").c_str(), 0555);
  dir.Write("pw.txt", std::string(kPassword) + "\n");
  ::chmod((dir / "pw.txt").c_str(), 0644);
  ProcessOptions options;
  // Root is not held back by permission bits, so a test started as root runs the tool under an
  // unprivileged user id.
  if (::geteuid() == 0) options.runAsUser = 65534;
  ProcessResult r = Run({"--password-file=pw.txt", "--outdir=out", "in/a.kal"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(
                "ERROR: Cannot decrypt in/a.kal\nERROR: in/a.kal: Error writing decrypted data\nERROR: in/a.kal: ", 0),
            0u)
      << r.err;
  EXPECT_EQ(RelativePathsUnder(dir / "out"), std::set<std::string>{});
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(ConvertTest, FullDiskLeavesNothingBehind) {
  std::string plain = Pattern(2 << 20);
  std::string path = MakeOld("big.kal", plain);
  std::string before = ReadWholeFile(path);
  ProcessOptions options;
  // The plain text is 2 MiB, twice the limit, so the failure comes partway through writing the
  // output.
  options.fileSizeLimit = 1 << 20;  // writes past 1 MiB fail as on a full disk
  ProcessResult r = Run({"--password=" + std::string(kPassword), "big.kal"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: Cannot decrypt big.kal\nERROR: big.kal: Error writing decrypted data\nERROR: big.kal: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(ConvertTest, FailingRenameLeavesTheOldOutput) {
  MakeOld("a.kal", "data");
  // Creating a file below out/a.kal makes that path a non-empty directory. Even with -o the
  // finished temporary file cannot be renamed over it, so the very last step fails.
  dir.Write("out/a.kal/occupied", "a directory stands where the output goes");
  ProcessResult r = Run({"--password=" + std::string(kPassword), "-o", "--outdir=out", "a.kal"});
  EXPECT_EQ(r.status, 1);
  // The middle of the temporary name is not fixed, so the message is checked in two pieces around
  // it.
  EXPECT_NE(r.err.find("ERROR: a.kal: Error renaming out/a.kal.kalshift_"), std::string::npos) << r.err;
  // Windows refuses to replace a directory as access denied.
  const std::string reason = TestingWindowsBuild() ? "Permission denied" : "Is a directory";
  EXPECT_NE(r.err.find(".tmp to out/a.kal: " + reason + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWholeFile(dir / "out/a.kal/occupied"), "a directory stands where the output goes");
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(ConvertTest, PermissionsAndOwnerAreCarriedOver) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX owners, groups, ACLs and extended attributes; Windows carries the DACL");
  std::string a = MakeOld("a.kal", "private");
  std::string b = MakeOld("b.kal", "shared");
  ::chmod(a.c_str(), 0600);
  ::chmod(b.c_str(), 0640);
  bool root = ::geteuid() == 0;
  // Only root may give a file away; under other users the test checks the permission bits alone.
  if (root) ::chown(b.c_str(), 65534, 65534);
  ProcessResult r = Run({"--password=" + std::string(kPassword), "a.kal", "b.kal"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(b.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
}

TEST_F(ConvertTest, InterruptionRemovesTheTemporaryFiles) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX signals; on Windows the console's Ctrl+C stands for them, which a test cannot send under wine");
  std::string plain = Pattern(6 << 20);
  std::string path = MakeOld("huge.kal", plain);
  std::string before = ReadWholeFile(path);
  for (int signal : {SIGTERM, SIGINT}) {
    // Started without waiting, because the process id is needed to send the signal. The path is
    // the full one, as no working directory is set.
    int pid = StartProgram(ToolPath(), {"--new-iter=1000", "--password=" + std::string(kPassword), path});
    bool seen = false;
    // Polls for at most 2000 times 5 ms, about 10 seconds. The signal must not be sent before a
    // temporary file exists, or the cleanup check would pass with nothing to clean up.
    for (int i = 0; i < 2000 && !seen; ++i) {
      seen = HasTemporaryFiles(dir.path());
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(seen);
    ::kill(pid, signal);
    // The status follows the shell's convention for signals: 128 + 15 = 143 for SIGTERM and 128 +
    // 2 = 130 for SIGINT.
    EXPECT_EQ(WaitProgram(pid), 128 + signal);
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << signal;
    // The next round depends on this too, as it converts the same old file again.
    EXPECT_EQ(ReadWholeFile(path), before);
  }
}

}  // namespace
