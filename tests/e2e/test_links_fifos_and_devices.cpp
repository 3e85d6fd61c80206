// What the built binary does with names that are not plain files: symbolic
// links (the file they lead to is converted, the link stays), files with
// other hard links (refused in place), FIFOs, sockets and devices (never
// opened), and trees deeper than any fixed path buffer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ConversionTest.h"
#include "OldFileFixtures.h"
#include "Process.h"
#include "TempDir.h"
#include "Terminal.h"
#include "TestBytes.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

// The tail of the "Converted" line, to be put after the file name, or after "a.kal to out/a.kal"
// when --outdir is given. It ends in the newline, so a test that compares the whole of stderr with
// it also proves that nothing else was printed.
const char kConverted[] = " (2023103 to 2026102)\n";

// Asks lstat, not stat, so the link itself is looked at: a link that leads nowhere still counts as
// a link, and a missing path gives false.
bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Reads the file back with the test password and compares the content, so a file that cannot be
// read as the new format counts as false, just like one with other data.
bool IsNewFormat(const std::string& path, const std::string& plain) {
  V2ReadResult v2 = ReadV2(path, kPassword);
  return v2.Ok() && ToString(v2.data) == plain;
}

// A socket file, left behind by a listener that is gone.
void MakeSocketFile(const std::string& path) {
  // Binding creates the name in the file system, and closing the descriptor does not remove it,
  // which is how the file outlives its listener.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, because the copy below takes the terminating zero too. sun_path holds only
  // about a hundred bytes, so the test directory's path must be short. A failed ASSERT leaves just
  // this helper; the calling test runs on.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// Each test builds its files below `dir`, runs the binary through Run, and then judges the exit
// status, the messages and what stands on disk afterwards.
class LinksFifosAndDevicesTest : public ConversionTest {
 protected:
  // The tests pass this file by the relative name pw.txt, which resolves because Run hands over
  // `dir` as the place to run in.
  void SetUp() override { dir.Write("pw.txt", std::string(kPassword) + "\n"); }

  // The binary, killed if it has not ended after a while: a run that
  // waits on a FIFO fails the test instead of hanging it.
  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) const {
    // Put in front of the test's own arguments, giving "timeout -s KILL 60 <tool> --new-iter=1000
    // ...". KILL cannot be caught or ignored, and a run ended that way does not exit with the 0 or
    // 1 the tests expect.
    args.insert(args.begin(), {"-s", "KILL", "60", ToolPath(), "--new-iter=1000"});
    return RunProgramIn("/usr/bin/timeout", dir.path(), args, std::move(options));
  }
};

TEST_F(LinksFifosAndDevicesTest, ALinkKeepsItsPlaceAndTheFileItLeadsToIsConverted) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the link's path last, or a directory to walk
    std::string shown;              // the link as the messages name it
    bool byRelativeLink;
  };
  // The same outcome is wanted whether the link is named on the command line or found by the walk.
  // The directory "store" lies outside "walked", so in the second case the old file can be reached
  // through the link alone.
  const std::vector<Case> cases = {
      {"named", {"-v", "--password-file=pw.txt", "links/a.kal"}, "links/a.kal", true},
      {"walked", {"-v", "-R", "--password-file=pw.txt", "walked"}, "walked/b.kal", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string plain = Pattern(3000, static_cast<uint32_t>(i));
    // The old file in another directory than the link, reached through a
    // relative or an absolute link.
    const std::string target = MakeOld("store/t" + std::to_string(i++) + ".kal", plain);
    const std::string link = dir / c.shown;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    // A relative link is resolved from the directory that holds it, not from the working
    // directory: links/a.kal needs "../store/t0.kal" to reach store/t0.kal.
    const std::string linkText = c.byRelativeLink ? "../" + std::filesystem::relative(target, dir.path()).string()
                                                  : target;
    ASSERT_EQ(::symlink(linkText.c_str(), link.c_str()), 0);

    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    // The message shows the path with all links resolved, so the expected text has to be made
    // canonical too, in case the temporary directory itself lies behind a link.
    const std::string real = std::filesystem::canonical(target).string();
    // Both lines are searched as one string, which also checks that they follow each other
    // directly. Other output of the verbose run may stand around them.
    EXPECT_NE(r.err.find("Converting " + c.shown + " (a link to " + real + ") from 2023103 to 2026102\n"
                         "Converted " + c.shown + kConverted),
              std::string::npos)
        << c.name << "\n" << r.err;
    EXPECT_TRUE(IsLink(link)) << c.name;
    // Comparing the link's text, not just its type, catches a link that was removed and made again
    // with another path to the same file.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), linkText) << c.name;
    EXPECT_TRUE(IsNewFormat(target, plain)) << c.name;
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << c.name;
  }
}

TEST_F(LinksFifosAndDevicesTest, WithOutdirTheNewFileTakesTheLinksNameAndTheOldFileStays) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  const std::string plain = Pattern(2000, 9);
  const std::string target = MakeOld("store/t.kal", plain);
  const std::string before = ReadWholeFile(target);
  ASSERT_EQ(::symlink("store/t.kal", (dir / "l.kal").c_str()), 0);
  ProcessResult r = Run({"--password-file=pw.txt", "--outdir=out", "l.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without -v the message names the link and says nothing of the file it leads to.
  EXPECT_EQ(r.err, "Converted l.kal to out/l.kal" + std::string(kConverted));
  EXPECT_TRUE(IsLink(dir / "l.kal"));
  EXPECT_FALSE(IsLink(dir / "out/l.kal"));
  EXPECT_TRUE(IsNewFormat(dir / "out/l.kal", plain));
  EXPECT_EQ(ReadWholeFile(target), before);
}

// What stands at `path` itself: "link to <target>" or "file <content>".
std::string WhatStandsAt(const std::string& path) {
  // The link test must come first: reading the content would follow the link, and for one that
  // leads nowhere there is no content to read.
  if (!IsLink(path)) return "file " + ReadWholeFile(path);
  return "link to " + std::filesystem::read_symlink(path).string();
}

// --outdir without -o replaces nothing that stands at the output name, a
// link that leads nowhere included, and says so before anything of the old
// file is converted; -o replaces the name itself (a link, not the file it
// leads to).
TEST_F(LinksFifosAndDevicesTest, WithOutdirOnlyOReplacesWhatStandsAtTheOutputName) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  const std::string plain = Pattern(1500, 6);
  const std::string old = MakeOld("a.kal", plain);
  const std::string before = ReadWholeFile(old);
  dir.Write("elsewhere.txt", "another file");
  struct Case {
    const char* what;
    std::string fileContent;  // a regular file with this content, when no link
    // A null pointer here selects the regular file with `fileContent`; otherwise a link with this
    // text is made. The text is resolved from out/, so "../elsewhere.txt" is the file written
    // above.
    const char* linkTarget;
  };
  const Case cases[] = {
      {"a regular file", "occupied", nullptr},
      {"a link to an existing file", "", "../elsewhere.txt"},
      {"a link that leads nowhere", "", "../nowhere.kal"},
  };
  const std::string output = dir / "out/a.kal";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, since symlink fails on a name that exists. It removes a
    // link itself, not its target, and in the first round, where nothing is there yet, it just
    // returns false.
    std::filesystem::remove(output);
    if (c.linkTarget == nullptr) {
      dir.Write("out/a.kal", c.fileContent);
    } else {
      dir.MakeDir("out");
      ASSERT_EQ(::symlink(c.linkTarget, output.c_str()), 0);
    }
    const std::string standing = WhatStandsAt(output);

    // Run with -v so that the "Converting" line would show if the conversion had begun; its
    // absence below would prove nothing in a quiet run.
    ProcessResult r = Run({"-v", "--password-file=pw.txt", "--outdir=out", "a.kal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nERROR: a.kal: Output file out/a.kal exists, use -o to overwrite\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Converting a.kal"), std::string::npos) << r.err;
    EXPECT_EQ(WhatStandsAt(output), standing);
    EXPECT_EQ(ReadWholeFile(dir / "elsewhere.txt"), "another file");
    EXPECT_FALSE(HasTemporaryFiles(dir.path()));

    r = Run({"--password-file=pw.txt", "--outdir=out", "-o", "a.kal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Converted a.kal to out/a.kal" + std::string(kConverted));
    // The name now holds a regular file. Had the output been written through the link, this would
    // still be a link, and elsewhere.txt would be changed or nowhere.kal created, which the checks
    // below rule out.
    EXPECT_FALSE(IsLink(output));
    EXPECT_TRUE(IsNewFormat(output, plain));
    EXPECT_EQ(ReadWholeFile(dir / "elsewhere.txt"), "another file");
    EXPECT_FALSE(PathExists(dir / "nowhere.kal"));
    EXPECT_EQ(ReadWholeFile(old), before);
    EXPECT_FALSE(HasTemporaryFiles(dir.path()));
  }
}

TEST_F(LinksFifosAndDevicesTest, AFileWithOtherHardLinksIsRefusedInPlaceAndConvertedWithOutdir) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  const std::string plain = Pattern(2500, 4);
  const std::string path = MakeOld("f.kal", plain);
  const std::string before = ReadWholeFile(path);
  ASSERT_EQ(::link(path.c_str(), (dir / "other.kal").c_str()), 0);
  // A symbolic link does not add to the link count, so both names in the loop report 2 hard links:
  // f.kal and other.kal.
  ASSERT_EQ(::symlink("f.kal", (dir / "via-link.kal").c_str()), 0);

  for (const std::string name : {"f.kal", "via-link.kal"}) {
    ProcessResult r = Run({"--password-file=pw.txt", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "ERROR: " + name +
                         " has 2 hard links; converting it in place would split them. Use --outdir, or remove the "
                         "other links\n");
    EXPECT_EQ(ReadWholeFile(path), before) << name;
    EXPECT_EQ(std::filesystem::hard_link_count(path), 2u) << name;
    EXPECT_FALSE(HasTemporaryFiles(dir.path())) << name;
  }

  ProcessResult r = Run({"--password-file=pw.txt", "--outdir=out", "f.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted f.kal to out/f.kal" + std::string(kConverted));
  EXPECT_TRUE(IsNewFormat(dir / "out/f.kal", plain));
  EXPECT_EQ(ReadWholeFile(path), before);
  // Both names still lead to the same file: with --outdir the old file is not replaced, so the
  // hard links are not split and there is no reason to refuse.
  EXPECT_TRUE(std::filesystem::equivalent(path, dir / "other.kal"));
}

TEST_F(LinksFifosAndDevicesTest, NamedFifoSocketOrDeviceIsRefusedWithoutBeingOpened) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  // Opening a FIFO for reading blocks until a writer comes, and none does here, so a binary that
  // opened it would be killed by the timeout. /dev/zero, below, would give data without end.
  ASSERT_EQ(::mkfifo((dir / "pipe.kal").c_str(), 0600), 0);
  MakeSocketFile(dir / "sock.kal");
  ASSERT_EQ(::symlink("/dev/zero", (dir / "device.kal").c_str()), 0);
  ASSERT_EQ(::symlink("pipe.kal", (dir / "to-pipe.kal").c_str()), 0);
  for (const std::string name : {"pipe.kal", "sock.kal", "device.kal", "to-pipe.kal"}) {
    // Both converting and --check must refuse, with the same message. It carries the name as
    // given, so for to-pipe.kal it names the link and not the pipe.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--password-file=pw.txt"}, std::vector<std::string>{"--check"}}) {
      std::vector<std::string> args = mode;
      args.push_back(name);
      ProcessResult r = Run(args);
      EXPECT_EQ(r.status, 1) << name << " " << mode[0] << "\n" << r.err;
      EXPECT_EQ(r.err, "ERROR: " + name + " is not a regular file\n") << mode[0];
      EXPECT_EQ(r.out, "") << name;
    }
  }
  // The refused names must also survive as what they were: lstat shows that no regular file has
  // taken their place.
  struct stat st;
  ASSERT_EQ(::lstat((dir / "pipe.kal").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((dir / "sock.kal").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

TEST_F(LinksFifosAndDevicesTest, TheWalkSkipsFifosSocketsAndDevicesAndSaysSoOnlyWhenVerbose) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  const std::string plain = Pattern(1500, 2);
  const std::string path = MakeOld("tree/f.kal", plain);
  ASSERT_EQ(::mkfifo((dir / "tree/pipe").c_str(), 0600), 0);
  MakeSocketFile(dir / "tree/sock");

  ProcessResult check = Run({"--check", "-R", "tree"});
  // A skipped special file is no failure in a walk, unlike one named on the command line, which
  // ends the run with status 1.
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "tree/f.kal: old format, convert with kalshift\n");
  EXPECT_EQ(check.err, "");
  ProcessResult verboseCheck = Run({"--check", "-v", "-R", "tree"});
  EXPECT_EQ(verboseCheck.status, 0) << verboseCheck.err;
  EXPECT_NE(verboseCheck.err.find("Skipping tree/pipe, not a regular file\n"), std::string::npos) << verboseCheck.err;
  EXPECT_NE(verboseCheck.err.find("Skipping tree/sock, not a regular file\n"), std::string::npos) << verboseCheck.err;

  ProcessResult quiet = Run({"--password-file=pw.txt", "-R", "tree"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("pipe"), std::string::npos) << quiet.err;
  EXPECT_NE(quiet.err.find("Converted tree/f.kal" + std::string(kConverted)), std::string::npos) << quiet.err;
  EXPECT_TRUE(IsNewFormat(path, plain));

  // The quiet run has already converted f.kal, so the verbose run needs a fresh old file to show
  // that it converts beside the names it skips.
  MakeOld("tree/g.kal", plain);
  ProcessResult verbose = Run({"-v", "--password-file=pw.txt", "-R", "tree"});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("Skipping tree/pipe, not a regular file\n"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("Skipping tree/sock, not a regular file\n"), std::string::npos) << verbose.err;
  EXPECT_TRUE(IsNewFormat(dir / "tree/g.kal", plain));
}

TEST_F(LinksFifosAndDevicesTest, ProcessSubstitutionStillGivesThePassword) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  const std::string plain = Pattern(700, 6);
  const std::string path = MakeOld("f.kal", plain);
  ProcessOptions options;
  options.workingDirectory = dir.path();
  // Bash replaces <(...) with a path that leads to a pipe, so the rule that input must be a
  // regular file may not be applied to the password file. The command starts timeout itself
  // because this test does not go through Run.
  const std::string command = "/usr/bin/timeout -s KILL 60 " + ToolShellCommand() +
                              " --new-iter=1000 --password-file=<(printf '%s\\n' " + ShellQuote(kPassword) +
                              ") f.kal";
  ProcessResult r = RunProgram("/bin/bash", {"-c", command}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted f.kal" + std::string(kConverted));
  EXPECT_TRUE(IsNewFormat(path, plain));
}

TEST_F(LinksFifosAndDevicesTest, ADeepTreeWalkedFromADeepWorkingDirectory) {
  KALSHIFT_SKIP_ON_WINDOWS("symbolic links, hard links, FIFOs and devices of a POSIX file system");
  // 30 levels of 100-byte names.  The run starts 12 levels down (its
  // working directory's path is over 1200 bytes long) and walks the 18
  // levels below, whose paths grow to about 1800 bytes more.
  std::string top;
  // Each level adds 101 bytes with its slash, 1212 in all. `top` ends in a slash, so file names
  // can be appended to it and to `start` directly.
  for (int level = 0; level < 12; ++level) top += std::string(99, static_cast<char>('a' + level)) + "d/";
  std::filesystem::create_directories(dir / top);
  const std::string start = dir / top;
  ASSERT_GT(start.size(), 1200u);
  std::string deep = "tree";
  std::vector<std::string> files;
  for (int level = 12; level < 30; ++level) {
    // The remainder keeps the letters within a to z: level 25 gives z and level 26 starts again at
    // a.
    deep += "/" + std::string(99, static_cast<char>('a' + level % 26)) + "d";
    // True for levels 15 and 23, so with bottom.kal there are three files at different depths, the
    // number the summary line is checked for.
    if (level % 8 == 7) files.push_back(deep + "/f" + std::to_string(level) + ".kal");
  }
  files.push_back(deep + "/bottom.kal");
  // "tree" plus 18 levels of 101 bytes is 1822, and "/bottom.kal" makes it 1833.
  ASSERT_GT(files.back().size(), 1800u);
  const std::string plain = Pattern(900, 3);
  for (const std::string& file : files) MakeOld(top + file, plain);

  ProcessOptions options;
  options.workingDirectory = start;
  // The password file is given by its full path because this run starts in `start`, where the
  // relative name pw.txt leads to nothing.
  ProcessResult r = Run({"--password-file=" + (dir / "pw.txt"), "-R", "tree"}, options);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  for (const std::string& file : files) {
    // A failure prints the length of the path instead of the path, which would fill the log and
    // tell less about where a limit was hit.
    EXPECT_NE(r.err.find("Converted " + file + kConverted), std::string::npos) << file.size();
    EXPECT_TRUE(IsNewFormat(start + file, plain)) << file.size();
  }
  EXPECT_NE(r.err.find("Converted 3, skipped 0, failed 0\n"), std::string::npos) << r.err.substr(0, 300);
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
}

}  // namespace
