// Runs converted by several worker processes (--jobs), the summary line and
// the progress line, as an administrator sees them: messages, exit status,
// and what is left on disk afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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
#include "V1TestWriter.h"
#include "V2TestFiles.h"
#include "crypto/CryptoStartup.h"

using namespace kalshift::foundation;
using namespace kalshift::crypto;

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


// The direct children of a process.
std::vector<int> ChildrenOf(int pid) {
  std::vector<int> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child = 0; in >> child;) children.push_back(child);
  return children;
}

class JobsTest : public ConversionTest {
 protected:
  // A conversion run with the password switch before `args`.
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), PasswordSwitch());
    return ConversionTest::Run(std::move(args));
  }
  // The password from a file, so that no warning joins the lines.
  std::string PasswordSwitch() {
    if (!PathExists(dir / "pw.txt")) dir.Write("pw.txt", std::string(kPassword) + "\n");
    return "--password-file=" + dir / "pw.txt";
  }
  // The plain data of each converted file; "" (with a test failure) for one
  // that does not decode.
  void ExpectDecodes(const std::map<std::string, std::string>& plainOf) {
    for (const auto& [name, plain] : plainOf) {
      DecodedV2 d = DecodeV2(ReadWholeFile(dir / name), kPassword);
      ASSERT_TRUE(d.ok) << name << ": " << d.failure;
      EXPECT_EQ(std::string(d.data.begin(), d.data.end()), plain) << name;
    }
  }
};

// A tree of old files, a walked text file and a walked new-format file,
// converted with one job and with two: the same files converted once each,
// the same results and the same summary.
TEST_F(JobsTest, TwoJobsConvertATreeLikeOneJob) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  for (const char* jobs : {"--jobs=1", "--jobs=2", "--jobs=0"}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all(dir / "tree");
    std::map<std::string, std::string> plainOf;
    for (int i = 0; i < 12; ++i) {
      const std::string name = "tree/" + std::string(i % 3 == 0 ? "sub/" : "") + "f" + std::to_string(i) + ".kal";
      plainOf[name] = Pattern(static_cast<size_t>(i) * 1000 + 1, static_cast<unsigned>(i));
      MakeOld(name, plainOf[name]);
    }
    dir.Write("tree/notes.txt", "plain text");
    ProcessResult r = Run({jobs, "-R", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> converted;
    for (const std::string& line : Lines(r.err)) {
      if (line.rfind("Converted tree", 0) == 0) converted.insert(line.substr(10, line.find(' ', 10) - 10));
    }
    EXPECT_EQ(converted.size(), plainOf.size()) << r.err;
    for (const auto& [name, plain] : plainOf) EXPECT_EQ(converted.count(name), 1u) << name << "\n" << r.err;
    EXPECT_EQ(Lines(r.err).back(), "Converted 12, skipped 1, failed 0") << r.err;
    ExpectDecodes(plainOf);

    // Again: every file is now in the new format and is skipped.
    r = Run({jobs, "-R", "tree"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err).back(), "Converted 0, skipped 13, failed 0") << r.err;
  }
}

// A file that fails among others: exit status 1, every other file
// converted, the failure named.
TEST_F(JobsTest, AFailingFileFailsTheRunAndTheOthersAreConverted) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all(dir / "t");
    std::map<std::string, std::string> plainOf;
    for (int i = 0; i < 6; ++i) {
      const std::string name = "t/f" + std::to_string(i) + ".kal";
      plainOf[name] = Pattern(2000 + static_cast<size_t>(i), static_cast<unsigned>(i));
      MakeOld(name, plainOf[name]);
    }
    MakeOld("t/wrong.kal", "other secret", {.secret = "another password"});
    ProcessResult r = Run({jobs, "-R", "t"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Cannot decrypt t/wrong.kal\n"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).back(), "Converted 6, skipped 0, failed 1") << r.err;
    ExpectDecodes(plainOf);
    EXPECT_FALSE(HasTemporaryFiles(dir.path()));
  }
}

// With workers every line names its file: the reader's detail line of a
// failed file comes with the file's path.
TEST_F(JobsTest, EveryLineOfAWorkerNamesItsFile) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  MakeOld("a.kal", "aaaa");
  MakeOld("b.kal", "bbbb", {.secret = "another password"});
  ProcessResult r = Run({"--jobs=2", "a.kal", "b.kal"});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line : Lines(r.err)) {
    if (line.rfind("Converted ", 0) == 0 && line.find(", skipped ") != std::string::npos) continue;
    EXPECT_TRUE(line.find("a.kal") != std::string::npos || line.find("b.kal") != std::string::npos) << line;
  }
  EXPECT_NE(r.err.find("ERROR: Cannot decrypt b.kal\nERROR: b.kal: "), std::string::npos) << r.err;
}

// A worker's report of a file reaches the parent whole: the parent prints
// each file's lines together and word for word as a run with one job
// prints them, for an error line that names its file ("Cannot decrypt
// b.kal", "c.txt is not …") and a reader's detail that does not, which gets
// the file's name put before it.
TEST_F(JobsTest, AWorkersReportIsPrintedWordForWordAsOneJobPrintsIt) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  std::map<std::string, std::vector<std::string>> oneJob;
  std::vector<std::string> oneJobLines;
  for (const char* jobs : {"--jobs=1", "--jobs=3"}) {
    SCOPED_TRACE(jobs);
    MakeOld("a.kal", "aaaa");
    MakeOld("b.kal", "bbbb", {.secret = "another password"});
    dir.Write("c.txt", "not an old file");
    const ProcessResult r = Run({jobs, "a.kal", "b.kal", "c.txt"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.err);
    std::map<std::string, std::vector<std::string>> linesOf;
    for (const char* file : {"a.kal", "b.kal", "c.txt"}) {
      std::vector<size_t> at;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(file) != std::string::npos) at.push_back(i);
      }
      ASSERT_FALSE(at.empty()) << file << "\n" << r.err;
      EXPECT_EQ(at.back() - at.front() + 1, at.size()) << file << "'s lines are not together\n" << r.err;
      for (size_t i : at) linesOf[file].push_back(lines[i]);
    }
    EXPECT_EQ(linesOf["b.kal"].size(), 2u) << r.err;
    EXPECT_EQ(linesOf["b.kal"][0], "ERROR: Cannot decrypt b.kal") << r.err;
    EXPECT_EQ(linesOf["b.kal"][1].rfind("ERROR: b.kal: ", 0), 0u) << r.err;
    EXPECT_EQ(linesOf["c.txt"], std::vector<std::string>{"ERROR: c.txt is not an kalmor encrypted file"});
    std::vector<std::string> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    if (oneJob.empty()) {
      oneJob = linesOf;
      oneJobLines = sorted;
    } else {
      EXPECT_EQ(linesOf, oneJob);
      EXPECT_EQ(sorted, oneJobLines);
    }
    EXPECT_EQ(lines.back(), "Converted 1, skipped 0, failed 2") << r.err;
  }
}

// Named files are handed out before walked ones: with one worker the
// order of the lines is the order of hand-out.
TEST_F(JobsTest, NamedFilesAreHandedOutBeforeWalkedOnes) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  MakeOld("dir/w1.kal", "w1");
  MakeOld("dir/w2.kal", "w2");
  MakeOld("named.kal", "n");
  // Two workers, but the named file must still be among the first two
  // handed out, and with --jobs=1 exactly first.
  ProcessResult r = Run({"--jobs=1", "-R", "dir", "named.kal"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.err).front(), "Converted named.kal (2023103 to 2026102)") << r.err;
}

// Two files with the same base name from two directories and one
// --outdir: never both converted, as with one job.
TEST_F(JobsTest, TheSameOutputIsNeverWrittenTwice) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::remove_all(dir / "x");
    std::filesystem::remove_all(dir / "y");
    const std::string big = Pattern(300000, 1);
    MakeOld("x/same.kal", big);
    MakeOld("y/same.kal", "small");
    ProcessResult r = Run({jobs, "--outdir=out", "x/same.kal", "y/same.kal"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Converted x/same.kal to out/same.kal"), std::string::npos) << r.err;
    // The line names the file it is about, with any job count.
    EXPECT_NE(r.err.find("ERROR: y/same.kal: Output file out/same.kal exists, use -o to overwrite\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Lines(r.err).back(), "Converted 1, skipped 0, failed 1");
    ExpectDecodes({{"out/same.kal", big}});

    // With -o the later file replaces the earlier one's output.
    std::filesystem::remove_all(dir / "out");
    r = Run({jobs, "-o", "--outdir=out", "x/same.kal", "y/same.kal"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.err).back(), "Converted 2, skipped 0, failed 0");
    ExpectDecodes({{"out/same.kal", "small"}});
    EXPECT_FALSE(HasTemporaryFiles(dir.path()));
  }
}

// The same file named twice (in two spellings) is converted once and then
// skipped, never by two workers at once.
TEST_F(JobsTest, OneFileNamedTwiceIsConvertedOnce) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  const std::string plain = Pattern(200000, 7);
  MakeOld("twice.kal", plain);
  ProcessResult r = Run({"--jobs=2", "twice.kal", "./twice.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.err).back(), "Converted 1, skipped 1, failed 0") << r.err;
  ExpectDecodes({{"twice.kal", plain}});
}

// Two names of one file, each converted into --outdir: a symbolic link
// beside the file in a walked tree, or two hard links named on the command
// line.  With two jobs the outcome is exactly that of one job (both names
// converted, in hand-out order, one after the other), never a name skipped
// as "being converted by another process" when that process is the run's
// own other worker.
TEST_F(JobsTest, TwoNamesOfOneFileGiveTheOutcomeOfOneJob) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  const std::string plain = Pattern(300000, 9);
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a symbolic link in a walked tree",
       [&] {
         MakeOld("src/a.kal", plain);
         std::filesystem::create_symlink("a.kal", dir / "src/b.kal");
       },
       {"-R", "src"}},
      {"two hard links named on the command line",
       [&] {
         MakeOld("src/a.kal", plain);
         std::filesystem::create_hard_link(dir / "src/a.kal", dir / "src/b.kal");
       },
       {"src/a.kal", "src/b.kal"}},
  };
  struct Outcome {
    int status = -1;
    std::string out, err;
    std::set<std::string> outputs;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, Outcome> byJobs;
    for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
      SCOPED_TRACE(jobs);
      std::filesystem::remove_all(dir / "src");
      std::filesystem::remove_all(dir / "out");
      c.make();
      const std::string before = ReadWholeFile(dir / "src/a.kal");
      std::vector<std::string> args = {jobs, "--outdir=out"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const ProcessResult r = Run(args);
      Outcome& o = byJobs[jobs];
      o = {r.status, r.out, r.err, FileNamesIn(dir / "out")};
      // Both names converted; the old file as it was.
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err,
                "Converted src/a.kal to out/a.kal (2023103 to 2026102)\n"
                "Converted src/b.kal to out/b.kal (2023103 to 2026102)\n"
                "Converted 2, skipped 0, failed 0\n");
      ExpectDecodes({{"out/a.kal", plain}, {"out/b.kal", plain}});
      EXPECT_EQ(ReadWholeFile(dir / "src/a.kal"), before);
      EXPECT_FALSE(HasTemporaryFiles(dir.path()));
    }
    const Outcome& one = byJobs["--jobs=1"];
    const Outcome& two = byJobs["--jobs=2"];
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.out, one.out);
    EXPECT_EQ(two.err, one.err);
    EXPECT_EQ(two.outputs, one.outputs);
  }
}

TEST_F(JobsTest, SummaryLineOnlyForMoreThanOneFile) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  MakeOld("one.kal", "1");
  ProcessResult r = Run({"one.kal"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Converted one.kal (2023103 to 2026102)\n");
  r = Run({"--jobs=2", "one.kal"});  // already converted
  EXPECT_EQ(r.err, "Skipping one.kal, already in the 2026102 format\n");
  MakeOld("two.kal", "2");
  r = Run({"one.kal", "two.kal", "missing.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Skipping one.kal, already in the 2026102 format\n"
            "Converted two.kal (2023103 to 2026102)\n"
            "ERROR: Cannot open missing.kal: No such file or directory\n"
            "Converted 1, skipped 1, failed 1\n");
}

// SIGTERM to the run stops every worker; each removes its temporary
// files, the old files stay, and the run ends with 143.
TEST_F(JobsTest, TerminationStopsEveryWorkerAndLeavesNoTemporaryFiles) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  std::map<std::string, std::string> before;
  for (int i = 0; i < 4; ++i) {
    const std::string path = MakeOld("big" + std::to_string(i) + ".kal", Pattern(6 << 20, static_cast<unsigned>(i)));
    before[path] = ReadWholeFile(path);
  }
  std::vector<std::string> args = {"--new-iter=1000", PasswordSwitch(), "--jobs=2"};
  for (const auto& entry : before) args.push_back(entry.first);
  const int pid = StartProgram(ToolPath(), args);
  ASSERT_GT(pid, 0);
  bool seen = false;
  for (int i = 0; i < 2000 && !seen; ++i) {
    seen = HasTemporaryFiles(dir.path()) && ChildrenOf(pid).size() == 2;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(seen);
  const std::vector<int> workers = ChildrenOf(pid);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitProgram(pid), 143);
  for (int worker : workers) EXPECT_NE(::kill(worker, 0), 0) << "worker " << worker << " still runs";
  EXPECT_FALSE(HasTemporaryFiles(dir.path()));
  for (const auto& [path, bytes] : before) EXPECT_EQ(ReadWholeFile(path), bytes) << path;
}

// A worker killed while it converts: its file fails with a message naming
// it, the run goes on and ends with status 1.
TEST_F(JobsTest, AKilledWorkerFailsItsFileAndTheRunEnds) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  const std::string slow = MakeOld("slow.kal", Pattern(8 << 20, 3));
  std::map<std::string, std::string> plainOf;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "small" + std::to_string(i) + ".kal";
    plainOf[name] = Pattern(1000, static_cast<unsigned>(i));
    MakeOld(name, plainOf[name]);
  }
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const std::string errFile = dir / "stderr.txt";
  // The shell keeps the run's standard error in a file.
  const int pid = StartProgram("/bin/sh",
                               {"-c", "exec \"$0\" \"$@\" 2>" + ShellQuote(errFile), ToolPath(), "--new-iter=1000",
                                PasswordSwitch(), "--jobs=2", "slow.kal", "small0.kal",
                                "small1.kal", "small2.kal"},
                               options);
  ASSERT_GT(pid, 0);
  // The worker converting slow.kal is the child that has it open.
  bool killed = false;
  for (int i = 0; i < 4000 && !killed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int child : ChildrenOf(pid)) {
      std::error_code ec;
      for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (target == slow) {
          ::kill(child, SIGKILL);
          killed = true;
          break;
        }
      }
      if (killed) break;
    }
  }
  ASSERT_TRUE(killed);
  EXPECT_EQ(WaitProgram(pid), 1);
  const std::string err = ReadWholeFile(errFile);
  EXPECT_NE(err.find("ERROR: slow.kal failed: the worker process converting it ended\n"), std::string::npos) << err;
  EXPECT_EQ(Lines(err).back(), "Converted 3, skipped 0, failed 1") << err;
  ExpectDecodes(plainOf);
}

// On a terminal, a slow file shows a progress line that is erased when it
// is done; with standard error on a pipe there is none.
TEST_F(JobsTest, ProgressLineOnATerminalOnly) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  // A file whose reading takes seconds by itself: its chunks' keys are
  // derived with many iterations, so that the line appears while data flows
  // whatever the machine's speed, and stays while the new file is checked
  // (10,000,000 PBKDF2 iterations).  Written once, copied for each run.
  constexpr uint32_t kSlowIterations = 500000;
  const std::string iter = "--iter=" + std::to_string(kSlowIterations);
  V1WriteOptions slow;
  slow.iterations = kSlowIterations;
  MakeOld("slow.kal", Pattern(64 << 10, 5), slow);
  const std::string slowBytes = ReadWholeFile(dir / "slow.kal");
  ASSERT_FALSE(slowBytes.empty());
  MakeOld("quick.kal", "q", slow);
  const std::string quickBytes = ReadWholeFile(dir / "quick.kal");
  const auto putBack = [&] {
    dir.Write("slow.kal", slowBytes);
    dir.Write("quick.kal", quickBytes);
  };
  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    SCOPED_TRACE(jobs);
    putBack();
    const bool oneJob = std::string(jobs) == "--jobs=1";
    const std::string command = "cd " + ShellQuote(dir.path()) + " && " + ToolShellCommand() + " " + iter +
                                " --new-iter=10000000 " + ShellQuote(PasswordSwitch()) + " " + jobs +
                                (oneJob ? " slow.kal" : " slow.kal quick.kal");
    TerminalSession t(command);
    // The file's line names it and its size; the run's line counts files.
    const std::string expected = oneJob ? "slow.kal: " : " of 2 files, ";
    EXPECT_TRUE(t.WaitFor(expected, 60.0)) << t.Screen();
    EXPECT_TRUE(t.WaitFor("EXIT=0", 240.0)) << t.Screen();
    const std::string screen = t.Screen();
    EXPECT_EQ(screen.find(" left"), std::string::npos) << screen;
    EXPECT_NE(screen.find(oneJob ? "Converted slow.kal (2023103" : "Converted 2, skipped 0, failed 0"),
              std::string::npos)
        << screen;
  }
  putBack();
  ProcessOptions options;
  options.workingDirectory = dir.path();
  ProcessResult r =
      RunTool({iter, "--new-iter=10000000", PasswordSwitch(), "--jobs=2", "slow.kal", "quick.kal"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" left"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err).back(), "Converted 2, skipped 0, failed 0") << r.err;
}

TEST_F(JobsTest, JobsValuesAreChecked) {
  KALSHIFT_SKIP_ON_WINDOWS("no worker processes on Windows: --jobs converts one file at a time there");
  MakeOld("v.kal", "v");
  struct Case {
    const char* arg;
    const char* err;
  } cases[] = {
      {"--jobs", "ERROR: --jobs requires a number: --jobs=4\n"},
      {"--jobs=abc", "ERROR: --jobs requires a number: --jobs=4\n"},
      {"--jobs=-1", "ERROR: --jobs requires a number: --jobs=4\n"},
      {"--jobs=257", "ERROR: --jobs must be 0 to 256\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run({c.arg, "v.kal"});
    EXPECT_EQ(r.status, 1) << c.arg;
    EXPECT_EQ(r.err, c.err) << c.arg;
  }
  ProcessResult r = Run({"--jobs=256", "v.kal"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Converted v.kal (2023103 to 2026102)\n");
}

}  // namespace
