// File names at the limits, by the built binary: names up to the longest a
// file system takes are converted (their temporary files must fit too),
// so are paths up to the longest the system takes (their temporary files'
// paths are longer), and names that carry control characters are printed
// escaped.
#include <fcntl.h>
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
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

const char kConverted[] = " (2023103 to 2026102)\n";

// Why the tests at Linux's longest path skip for the Windows program (its
// paths beyond 260 characters are tested in test_unicode_names.cpp).
#define LINUX_PATH_LIMIT_UNDER_WINE                                                                            \
  "under wine a Windows path is a Linux path, which ends at Linux's 4095 bytes, and the program reaches a " \
  "temporary file beside a file at that limit only through its whole path, which is longer"

// A name of exactly `length` bytes ending in ".kal".
std::string NameOf(size_t length, char fill) { return std::string(length - 4, fill) + ".kal"; }

// A file deep under `root`: its directory and its name, the whole path
// exactly `length` bytes long, through directories of names up to 200
// bytes of `fill` (made here) and a name of `nameLength` bytes.
struct DeepFile {
  std::string directory;
  std::string name;
  std::string Path() const { return directory + "/" + name; }
};
DeepFile MakeDeepFile(const std::string& root, size_t length, size_t nameLength, char fill) {
  DeepFile file{root, NameOf(nameLength, 'n')};
  // Each directory takes its name and a separator.
  size_t left = length - root.size() - 1 - nameLength;
  while (left > 0) {
    const size_t name = left <= 201 ? left - 1 : 200;
    file.directory += "/" + std::string(name, fill);
    left -= name + 1;
  }
  std::filesystem::create_directories(file.directory);
  return file;
}

// Writes `bytes` to `name` in `directory`, however long the whole path,
// last modified an hour ago.
void WriteAgedIn(const std::string& directory, const std::string& name, const std::string& bytes) {
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0) << directory;
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ::close(dir);
  ASSERT_GE(fd, 0) << name;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  EXPECT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

class FileNamesTest : public ConversionTest {
 protected:
  void SetUp() override { dir.Write("pw.txt", std::string(kPassword) + "\n"); }
};

TEST_F(FileNamesTest, NamesUpToTheLongestAreConvertedWithAPassword) {
  const std::string plain = Pattern(5000, 8);
  for (size_t length : {size_t{198}, size_t{200}, size_t{255}}) {
    const std::string name = NameOf(length, 'p');
    const std::string path = WriteOldFileIn(dir, name, plain, {}, kPassword);
    ProcessResult r = Run({"--password-file=pw.txt", name});
    EXPECT_EQ(r.status, 0) << length << "\n" << r.err;
    EXPECT_EQ(r.err, "Converted " + name + kConverted) << length;
    V2ReadResult v2 = ReadV2(path, kPassword);
    ASSERT_TRUE(v2.Ok()) << length << ": " << v2.error;
    EXPECT_TRUE(ToString(v2.data) == plain) << length;
    EXPECT_EQ(v2.name, name);
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << length;
  }
}

TEST_F(FileNamesTest, NamesUpToTheLongestAreConvertedWithAnRsaKey) {
  const char kSecret[] = "old file secret";
  dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  const std::string plain = Pattern(4000, 5);
  std::set<std::string> expected = {"alice.pem", "pw.txt"};
  for (size_t length : {size_t{200}, size_t{255}}) {
    const std::string name = NameOf(length, 'r');
    V1WriteOptions options;
    options.users = {{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
    const std::string path = WriteOldFileIn(dir, name, plain, options, kSecret);
    ProcessResult r = Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", name});
    EXPECT_EQ(r.status, 0) << length << "\n" << r.err;
    EXPECT_EQ(r.err, "Converted " + name + kConverted) << length;
    const std::string bytes = ReadWholeFile(path);
    DecodedV2 byKey = DecodeV2WithRsaKey(bytes, "alice", SharedTestRsaKey(0).privatePem, "");
    ASSERT_TRUE(byKey.ok) << length << ": " << byKey.failure;
    EXPECT_TRUE(ToString(byKey.data) == plain) << length;
    EXPECT_TRUE(DecodeV2(bytes, kSecret).ok) << length;
    // Neither the temporary file nor the copy made to add the RSA user is
    // left.
    expected.insert(name);
    EXPECT_EQ(FileNamesIn(dir.path()), expected) << length;
  }
}

// The longest path a file can have is the system's limit (4095 bytes and
// the terminating zero on Linux); the temporary files beside the new file
// have longer paths, and are made, renamed, locked and removed within
// their directory.  A conversion in place, into an --outdir as deep, and by
// a walk from the top; with a password, and with an RSA key, whose staging
// copy "<temporary>.add-user.tmp" has the longest name.
TEST_F(FileNamesTest, PathsUpToTheSystemsLimitAreConverted) {
  KALSHIFT_SKIP_ON_WINDOWS(LINUX_PATH_LIMIT_UNDER_WINE);
  struct Case {
    size_t pathLength;
    size_t nameLength;  // 191: the longest whose temporary names are not cut
  };
  const char kSecret[] = "old file secret";
  dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
  const std::string plain = Pattern(70000, 3);
  enum Where { kInPlace, kOutdir, kWalk };
  const char* const kWhere[] = {"in place", "--outdir", "-R"};
  for (const Case& c : {Case{4090, 100}, Case{4095, 191}}) {
    for (const bool rsa : {false, true}) {
      for (const Where where : {kInPlace, kOutdir, kWalk}) {
        SCOPED_TRACE(std::to_string(c.pathLength) + (rsa ? " RSA key " : " password ") + kWhere[where]);
        const TempDir top(dir.path());
        const DeepFile old = MakeDeepFile(top.path() + "/in", c.pathLength, c.nameLength, 'd');
        ASSERT_EQ(old.Path().size(), c.pathLength);
        V1WriteOptions options;
        if (rsa) options.users = {{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem}};
        WriteOldFileIn(top, old.Path().substr(top.path().size() + 1), plain, options, rsa ? kSecret : kPassword);
        const std::string before = ReadWholeFile(old.Path());
        std::vector<std::string> args;
        if (rsa) {
          args = {"--rsa-key=alice.pem", "--rsa-key-username=alice"};
        } else {
          args = {"--password-file=pw.txt"};
        }
        DeepFile output = old;
        if (where == kOutdir) {
          output = MakeDeepFile(top.path() + "/out", c.pathLength, c.nameLength, 'o');
          args.push_back("--outdir=" + output.directory);
        }
        if (where == kWalk) {
          args.insert(args.end(), {"-R", top.path()});
        } else {
          args.push_back(old.Path());
        }

        ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string to = where == kOutdir ? " to " + output.Path() : "";
        EXPECT_EQ(r.err, "Converted " + old.Path() + to + kConverted);
        const std::string bytes = ReadWholeFile(output.Path());
        const DecodedV2 v2 =
            rsa ? DecodeV2WithRsaKey(bytes, "alice", SharedTestRsaKey(0).privatePem) : DecodeV2(bytes, kPassword);
        ASSERT_TRUE(v2.ok) << v2.failure;
        EXPECT_TRUE(ToString(v2.data) == plain);
        EXPECT_EQ(v2.storedName, old.name);
        if (rsa) {
          EXPECT_TRUE(DecodeV2(bytes, kSecret).ok);
        }
        // Neither the temporary file nor the RSA user's staging copy is
        // left; the old file stays where the new one went elsewhere.
        EXPECT_EQ(FileNamesIn(output.directory), std::set<std::string>{old.name});
        if (where == kOutdir) {
          EXPECT_EQ(FileNamesIn(old.directory), std::set<std::string>{old.name});
          EXPECT_EQ(ReadWholeFile(old.Path()), before);
        }
      }
    }
  }
}

// A symbolic link at such a path, given relative to the working directory
// (its absolute path is over the limit): the file it leads to is converted
// in place and the link stays.
TEST_F(FileNamesTest, LinkAtTheLongestPathIsConvertedInPlace) {
  KALSHIFT_SKIP_ON_WINDOWS(LINUX_PATH_LIMIT_UNDER_WINE);
  const DeepFile link = MakeDeepFile(dir.path() + "/in", dir.path().size() + 1 + 4090, 100, 'd');
  const std::string relative = link.Path().substr(dir.path().size() + 1);
  ASSERT_EQ(relative.size(), 4090u);
  const std::string plain = Pattern(5000, 6);
  const std::string target = WriteOldFileIn(dir, "target.kal", plain, {}, kPassword);
  const int at = ::open(link.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  ASSERT_EQ(::symlinkat(target.c_str(), at, link.name.c_str()), 0);

  ProcessResult r = Run({"--password-file=pw.txt", relative});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted " + relative + kConverted);
  struct stat st;
  EXPECT_EQ(::fstatat(at, link.name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ::close(at);
  const DecodedV2 v2 = DecodeV2(ReadWholeFile(target), kPassword);
  ASSERT_TRUE(v2.ok) << v2.failure;
  EXPECT_TRUE(ToString(v2.data) == plain);
  EXPECT_EQ(FileNamesIn(dir.path()), (std::set<std::string>{"in", "pw.txt", "target.kal"}));
  EXPECT_EQ(FileNamesIn(link.directory), std::set<std::string>{link.name});
}

// A signal during such a conversion removes its temporary file, whose path
// is over the limit.
TEST_F(FileNamesTest, SignalDuringAConversionAtTheLongestPathLeavesNothing) {
  KALSHIFT_SKIP_ON_WINDOWS("POSIX signals; and the longest path: " LINUX_PATH_LIMIT_UNDER_WINE);
  const DeepFile old = MakeDeepFile(dir.path() + "/in", 4090, 100, 'd');
  const std::string path =
      WriteOldFileIn(dir, old.Path().substr(dir.path().size() + 1), Pattern(6 << 20), {}, kPassword);
  const std::string before = ReadWholeFile(path);
  const int pid = StartProgram(ToolPath(), {"--new-iter=1000", "--password=" + std::string(kPassword), path});
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    for (const std::string& name : FileNamesIn(old.directory)) {
      started = started || name.find(".kalshift_") != std::string::npos;
    }
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid), 128 + SIGTERM);
  ASSERT_TRUE(started) << "no temporary file appeared";
  EXPECT_EQ(FileNamesIn(old.directory), std::set<std::string>{old.name});
  EXPECT_EQ(ReadWholeFile(path), before);
}

// A failure after the temporary file was made removes it, and names the
// file with the reason.
TEST_F(FileNamesTest, FailedConversionAtTheLongestPathLeavesNothing) {
  KALSHIFT_SKIP_ON_WINDOWS(LINUX_PATH_LIMIT_UNDER_WINE);
  const DeepFile old = MakeDeepFile(dir.path() + "/in", 4090, 100, 'd');
  V1WriteOptions damaged;
  damaged.corruptIntegrityTag = true;  // found only after all data went into the new file
  const std::string path =
      WriteOldFileIn(dir, old.Path().substr(dir.path().size() + 1), Pattern(70000, 4), damaged, kPassword);
  const std::string before = ReadWholeFile(path);
  ProcessResult r = Run({"--password-file=pw.txt", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("ERROR: Cannot decrypt " + path + "\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Error creating"), std::string::npos) << r.err;
  EXPECT_EQ(FileNamesIn(old.directory), std::set<std::string>{old.name});
  EXPECT_EQ(ReadWholeFile(path), before);
}

// A leftover of an interrupted run beside a file at the longest path has a
// path over the limit; it is reported, examined and on request removed.
TEST_F(FileNamesTest, LeftoverBesideAFileAtTheLongestPathIsHandled) {
  KALSHIFT_SKIP_ON_WINDOWS(LINUX_PATH_LIMIT_UNDER_WINE);
  const DeepFile old = MakeDeepFile(dir.path() + "/in", 4090, 100, 'd');
  const std::string path =
      WriteOldFileIn(dir, old.Path().substr(dir.path().size() + 1), Pattern(3000, 5), {}, kPassword);
  const std::string leftoverName = old.name + ".kalshift_0123456789abcdef.tmp";
  const std::string leftover = old.directory + "/" + leftoverName;
  WriteAgedIn(old.directory, leftoverName, kV2Magic);
  const std::string top = dir.path() + "/in";

  ProcessResult r = Run({"--password-file=pw.txt", "-R", top});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Converted " + path + kConverted), std::string::npos) << r.err;
  EXPECT_NE(
      r.err.find("NOTE: " + leftover + " looks like a leftover of an interrupted run; --remove-leftovers removes it\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(FileNamesIn(old.directory), (std::set<std::string>{old.name, leftoverName}));

  ProcessResult check = Run({"--check", "-R", top});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find(leftover +
                           ": looks like a leftover of an interrupted run, not a converted file; --remove-leftovers "
                           "removes it\n"),
            std::string::npos)
      << check.out;

  r = Run({"--password-file=pw.txt", "--remove-leftovers", "-R", top});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Removed " + leftover + ", left by an interrupted run\n"), std::string::npos) << r.err;
  EXPECT_EQ(FileNamesIn(old.directory), std::set<std::string>{old.name});
  EXPECT_TRUE(DecodeV2(ReadWholeFile(path), kPassword).ok);
}

TEST_F(FileNamesTest, ControlCharactersInNamesArePrintedEscaped) {
  KALSHIFT_SKIP_ON_WINDOWS("Windows file names cannot hold control characters, and a backslash separates there");
  const std::string plain = Pattern(1000, 1);
  const std::string forged = "a\nConverted b.kal";
  const std::string colour = "\x1b[31mred.kal";
  const std::string slash = "back\\x1b.kal";  // a backslash that looks like an escape
  for (const std::string& name : {forged, colour, slash}) WriteOldFileIn(dir, name, plain, {}, kPassword);
  dir.Write("\x1b]0;title\x07.txt", "not encrypted");

  ProcessResult check = Run({"--check", forged, colour, slash});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out,
            "a\\nConverted b.kal: old format, convert with kalshift\n"
            "\\x1b[31mred.kal: old format, convert with kalshift\n"
            "back\\\\x1b.kal: old format, convert with kalshift\n");

  ProcessResult r = Run({"-v", "--password-file=pw.txt", forged, colour, slash, "\x1b]0;title\x07.txt", "gone\r.kal"});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line : std::vector<std::string>{
           "Converting a\\nConverted b.kal from 2023103 to 2026102\n",
           "Converted a\\nConverted b.kal" + std::string(kConverted),
           "Converted \\x1b[31mred.kal" + std::string(kConverted),
           "Converted back\\\\x1b.kal" + std::string(kConverted),
           "ERROR: \\x1b]0;title\\x07.txt is not an kalmor encrypted file\n",
           "ERROR: Cannot open gone\\r.kal: No such file or directory\n",
       }) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find("\nConverted b.kal"), std::string::npos);
  for (const std::string& name : {forged, colour, slash}) EXPECT_TRUE(ReadV2(dir / name, kPassword).Ok()) << name;
}

}  // namespace
