// The order of the calls that make a conversion survive a crash, read from
// the call log of kalshift_faults: every file that is renamed is flushed to
// the device after its last write and before the rename, and the directory
// that receives the new name is flushed right after the rename.  A run
// that drops or moves either flush fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CryptoStartedTest.h"
#include "FaultRuns.h"
#include "OldFileFixtures.h"
#include "TempDir.h"
#include "TestBytes.h"
#include "TestRsaKeys.h"
#include "V1TestWriter.h"
#include "V2TestFiles.h"

namespace fs = std::filesystem;

namespace {

const char kSecret[] = "old file secret";

// A path of the log as an absolute, lexically normal path; relative paths
// are the run's, taken from its working directory `work`.
std::string Absolute(const std::string& path, const fs::path& work) {
  fs::path p(path);
  if (p.is_relative()) p = work / p;
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string DirectoryOf(const std::string& absolutePath) { return fs::path(absolutePath).parent_path().string(); }

bool IsFlushOrRename(const std::string& op) { return op == "fsync" || op == "dirsync" || op == "rename"; }

// Checks the rule for every rename of the log; the renames as
// "from -> to", absolute.
std::vector<std::string> CheckRenames(const std::vector<FaultCallRecord>& log, const fs::path& work) {
  std::vector<std::string> renames;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].op != "rename") continue;
    const std::string from = Absolute(log[i].path, work);
    const std::string to = Absolute(log[i].other, work);
    renames.push_back(from + " -> " + to);
    SCOPED_TRACE("rename " + from + " -> " + to);

    // Flushed after its last write, before the rename.
    bool flushed = false;
    for (size_t j = i; j-- > 0;) {
      const std::string path = Absolute(log[j].path, work);
      if (path != from) continue;
      if (log[j].op == "write") break;
      if (log[j].op == "fsync") {
        flushed = true;
        break;
      }
    }
    EXPECT_TRUE(flushed) << "the file is not flushed between its last write and its rename";

    // The next flush or rename is the flush of the new name's directory.
    size_t next = i + 1;
    while (next < log.size() && !IsFlushOrRename(log[next].op)) ++next;
    if (next == log.size()) {
      ADD_FAILURE() << "nothing is flushed after the rename";
      continue;
    }
    EXPECT_EQ(log[next].op, "dirsync") << "after the rename: " << log[next].op << " " << log[next].path;
    EXPECT_EQ(Absolute(log[next].path, work), DirectoryOf(to));
  }
  return renames;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class Durability : public CryptoStartedTest {};

TEST_F(Durability, RenamedFilesAreFlushedBeforeAndTheirDirectoryAfterTheRename) {
  KALSHIFT_SKIP_ON_WINDOWS("the fault-plan variant of the program is built for Linux only");
  struct Case {
    const char* label;
    std::vector<V1UserBlock> users;
    std::vector<std::string> credential;
    bool rewritesKeySlots;
  };
  const std::vector<Case> cases = {
      {"password, in place", {}, {"--password-file=../pw.txt"}, false},
      {"RSA user, in place with the key slot rewrite",
       {{.userName = "alice", .keyType = 1, .publicKeyPem = SharedTestRsaKey(0).publicPem}},
       {"--rsa-key=../alice.pem", "--rsa-key-username=alice"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("pw.txt", std::string(kSecret) + "\n");
    dir.Write("alice.pem", SharedTestRsaKey(0).privatePem);
    V1WriteOptions options;
    options.users = c.users;
    const std::string plain = Pattern(70000, 5);  // more than one record of the new file
    const std::string path = WriteOldFileIn(dir, "work/f.kal", plain, options, kSecret);
    const fs::path work = fs::canonical(dir / "work");

    std::vector<std::string> args = {"--new-iter=1000"};
    args.insert(args.end(), c.credential.begin(), c.credential.end());
    args.push_back("f.kal");
    ProcessOptions run;
    run.workingDirectory = work.string();
    const FaultRun r = RunWithFaultPlan(args, "", dir / "counts.txt", run);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_TRUE(r.counts.read);
    EXPECT_TRUE(ToString(ReadV2(path, kSecret).data) == plain);

    const std::vector<std::string> renames = CheckRenames(r.counts.log, work);
    // The final rename puts the new file in the old one's place; the key
    // slot rewrite renames its copy over the new file's temporary name.
    const std::string output = (work / "f.kal").string();
    bool intoPlace = false;
    bool rewritten = false;
    for (const std::string& entry : renames) {
      const size_t arrow = entry.find(" -> ");
      if (entry.substr(arrow + 4) == output) intoPlace = true;
      if (EndsWith(entry.substr(0, arrow), ".add-user.tmp")) rewritten = true;
    }
    EXPECT_TRUE(intoPlace) << "no rename onto " << output;
    EXPECT_EQ(rewritten, c.rewritesKeySlots);
  }
}

}  // namespace
