// The report file of a run (--report) as a script reads it: one JSON object
// per file with every field, then the run's; the same records with any
// number of jobs; names that are not UTF-8 or hold a line end kept exactly;
// an existing file refused before anything is done; a killed run's lines
// each whole; and the failed files of one run redone from its report with
// another credential.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <sstream>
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
#include "V2TestFiles.h"

using json = nlohmann::json;

namespace {

constexpr char kOtherPassword[] = "battery staple";

// Every path under `dir` with the contents of its files.
std::map<std::string, std::string> ListingWithContents(const std::string& dir) {
  std::map<std::string, std::string> listing;
  for (const std::string& path : RelativePathsUnder(dir)) {
    const std::string full = dir + "/" + path;
    listing[path] = std::filesystem::is_directory(full) ? "(directory)" : ReadWholeFile(full);
  }
  return listing;
}

// Every line of a report file parsed; a test failure for a line that is not
// a JSON object or a file that does not end with a line end.
std::vector<json> ReadReport(const std::string& text) {
  std::vector<json> records;
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << "the last line is cut short";
  }
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const json record = json::parse(line, nullptr, false);
    EXPECT_TRUE(record.is_object()) << "not a JSON object: " << line;
    if (record.is_object()) records.push_back(record);
  }
  return records;
}

// The file records by path (as written, with the Base64 bytes where the
// name is not UTF-8), and the run's record.
struct Report {
  std::map<std::string, json> files;
  std::vector<std::string> order;
  json run;
};

std::string Base64Decoded(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const size_t value = alphabet.find(c);
    if (value == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// The exact bytes of a name field.
std::string NameBytes(const json& record, const std::string& key) {
  if (record.contains(key + "_base64")) return Base64Decoded(record[key + "_base64"].get<std::string>());
  return record[key].get<std::string>();
}

Report Parse(const std::string& text) {
  Report report;
  for (const json& record : ReadReport(text)) {
    if (record.value("record", "") == "summary") {
      EXPECT_TRUE(report.run.is_null()) << "a second run record";
      report.run = record;
      continue;
    }
    EXPECT_EQ(record.value("record", ""), "file");
    EXPECT_TRUE(report.run.is_null()) << "a file record after the run record";
    const std::string path = NameBytes(record, "path");
    report.files[path] = record;
    report.order.push_back(path);
  }
  return report;
}

// The fields every file record has, null or not.
const char* const kFileFields[] = {"record",     "path",        "output",         "action",
                                   "reason",     "messages",    "old_format",     "new_format",
                                   "plain_bytes", "seconds",    "users_to_add_back", "rsa_user_carried",
                                   "integrity_record"};

// The console's summary line "Converted N, skipped N, failed N" as counts.
std::map<std::string, int> ConsoleSummary(const std::string& err) {
  const size_t at = err.rfind("Converted ");
  std::map<std::string, int> counts;
  if (at == std::string::npos) return counts;
  int converted = 0, skipped = 0, failed = 0;
  if (std::sscanf(err.c_str() + at, "Converted %d, skipped %d, failed %d", &converted, &skipped, &failed) == 3) {
    counts = {{"converted", converted}, {"skipped", skipped}, {"failed", failed}};
  }
  return counts;
}

class ReportTest : public ConversionTest {
 protected:
  void SetUp() override {
    dir.Write("pw.txt", std::string(kPassword) + "\n");
    dir.Write("other.txt", std::string(kOtherPassword) + "\n");
  }

  // A report file as its lines stand, with a Windows program's '\' path
  // separators (written "\\" in JSON) turned into '/', as the harness turns
  // those of what the program prints.
  std::string Text(const std::string& name) const {
    std::string text = ReadWholeFile(dir / name);
    if (TestingWindowsBuild()) text = std::regex_replace(text, std::regex(R"(\\\\)"), "/");
    return text;
  }

  // An old file of the other password.
  std::string MakeOther(const std::string& name, const std::string& plain) const {
    V1WriteOptions options;
    options.secret = kOtherPassword;
    return MakeOld(name, plain, options);
  }
};

// What each file of a mixed tree came to, field by field, and the run's
// record against the console's summary.
TEST_F(ReportTest, EveryFileHasItsRecordAndTheRunsCountsAreTheConsoles) {
  V1WriteOptions withUsers;
  withUsers.secret = kPassword;
  withUsers.integrity = false;
  withUsers.users.push_back({.userName = "bob", .publicKeyPem = SharedTestRsaKey(0).publicPem});
  withUsers.users.push_back({.userName = "carol card", .keyType = 2, .publicKeyPem = SharedTestRsaKey(1).publicPem});
  const std::string plain = Pattern(5000, 3);
  MakeOld("tree/plain.kal", plain);
  MakeOld("tree/users.kal", "shared", withUsers);
  MakeOther("tree/other.kal", "other");
  dir.Write("tree/notes.txt", "not encrypted at all");
  WriteV2(dir / "tree/new.kal", kPassword, "new.kal", Bytes{'x'});

  const ProcessResult r = Run({"--password-file=pw.txt", "--report=run.jsonl", "-R", "tree", "missing.kal"});
  EXPECT_EQ(r.status, 1) << r.err;
  const Report report = Parse(Text("run.jsonl"));
  ASSERT_EQ(report.files.size(), 6u) << Text("run.jsonl");
  for (const auto& [path, record] : report.files) {
    for (const char* field : kFileFields) EXPECT_TRUE(record.contains(field)) << path << " has no " << field;
    EXPECT_TRUE(record["seconds"].is_number()) << path;
    // The record's lines are exactly those the console printed for it.
    for (const json& line : record["messages"]) EXPECT_NE(r.err.find(line.get<std::string>() + "\n"), std::string::npos) << line;
  }

  struct Expected {
    const char* path;
    const char* action;
    json reason;
    json output;
    json oldFormat;
    json newFormat;
    json plainBytes;
    json integrity;
  };
  const Expected table[] = {
      {"tree/plain.kal", "converted", nullptr, "tree/plain.kal", 2023103, 2026102, plain.size(), true},
      {"tree/users.kal", "converted", nullptr, "tree/users.kal", 2023103, 2026102, 6, false},
      // The output was chosen before the file could not be read.
      {"tree/other.kal", "failed", "cannot_decrypt", "tree/other.kal", 2023103, nullptr, nullptr, nullptr},
      {"tree/notes.txt", "skipped", "not_old_format", nullptr, nullptr, nullptr, nullptr, nullptr},
      {"tree/new.kal", "skipped", "already_new_format", nullptr, nullptr, 2026102, nullptr, nullptr},
      {"missing.kal", "failed", "cannot_open", nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.path);
    ASSERT_EQ(report.files.count(e.path), 1u);
    const json& record = report.files.at(e.path);
    EXPECT_EQ(record["action"], e.action);
    EXPECT_EQ(record["reason"], e.reason);
    EXPECT_EQ(record["old_format"], e.oldFormat);
    EXPECT_EQ(record["new_format"], e.newFormat);
    EXPECT_EQ(record["plain_bytes"], e.plainBytes);
    EXPECT_EQ(record["integrity_record"], e.integrity);
    EXPECT_EQ(record["output"], e.output);
    EXPECT_EQ(record["rsa_user_carried"], nullptr);
  }
  EXPECT_EQ(report.files.at("tree/users.kal")["users_to_add_back"],
            json::parse(R"([{"type":"RSA user","name":"bob"},{"type":"smart card user","name":"carol card"}])"));
  EXPECT_EQ(report.files.at("tree/plain.kal")["messages"],
            json::array({"Converted tree/plain.kal (2023103 to 2026102)"}));

  // The run's record: the console's counts, the bytes converted, who opened the files.
  ASSERT_TRUE(report.run.is_object());
  const json& counts = report.run["counts"];
  const std::map<std::string, int> console = ConsoleSummary(r.err);
  ASSERT_FALSE(console.empty()) << r.err;
  EXPECT_EQ(counts["converted"], console.at("converted"));
  EXPECT_EQ(counts["skipped"], console.at("skipped"));
  EXPECT_EQ(counts["failed"], console.at("failed"));
  EXPECT_EQ(counts["would convert"], 0);
  EXPECT_EQ(report.run["plain_bytes"], plain.size() + 6);
  EXPECT_EQ(report.run["credential"], "password");
  EXPECT_EQ(report.run["dry_run"], false);
  EXPECT_TRUE(report.run["seconds"].is_number());
  EXPECT_FALSE(report.run["version"].get<std::string>().empty());
  // No secret of the run in its record.
  EXPECT_EQ(Text("run.jsonl").find(kPassword), std::string::npos);
}

// An RSA run records the user carried over and, for a file the user's key
// cannot open, why.
TEST_F(ReportTest, AnRsaRunRecordsTheUserCarriedOver) {
  const TestRsaKeyPair& alice = SharedTestRsaKey(0);
  dir.Write("alice.pem", alice.privatePem);
  V1WriteOptions options;
  options.secret = kPassword;
  options.users.push_back({.userName = "alice", .publicKeyPem = alice.publicPem});
  MakeOld("a.kal", "for alice", options);
  MakeOld("b.kal", "not for alice");
  const ProcessResult r =
      Run({"--rsa-key=alice.pem", "--rsa-key-username=alice", "--report=rsa.jsonl", "a.kal", "b.kal"});
  EXPECT_EQ(r.status, 1) << r.err;
  const Report report = Parse(Text("rsa.jsonl"));
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files.at("a.kal")["rsa_user_carried"], "alice");
  EXPECT_EQ(report.files.at("a.kal")["action"], "converted");
  EXPECT_EQ(report.files.at("b.kal")["reason"], "no_user_key_block");
  EXPECT_EQ(report.run["credential"], "RSA key");
}

// Several jobs write the same records as one (in the order the files end).
TEST_F(ReportTest, AnyNumberOfJobsWritesTheSameRecords) {
  for (int i = 0; i < 6; ++i) {
    if (i % 3 == 2) {
      MakeOther("t/f" + std::to_string(i) + ".kal", "other");
    } else {
      MakeOld("t/f" + std::to_string(i) + ".kal", Pattern(3000 + i, i));
    }
  }
  dir.Write("t/z.txt", "plain");
  std::map<std::string, Report> reports;
  for (const char* jobs : {"1", "3"}) {
    std::filesystem::copy(dir / "t", dir / (std::string("t") + jobs), std::filesystem::copy_options::recursive);
    const std::string name = std::string("jobs") + jobs + ".jsonl";
    const ProcessResult r = Run({"--password-file=pw.txt", std::string("--jobs=") + jobs, "--report=" + name,
                                 "-R", std::string("t") + jobs});
    EXPECT_EQ(r.status, 1) << r.err;
    reports[jobs] = Parse(Text(name));
  }
  const Report& one = reports["1"];
  const Report& three = reports["3"];
  ASSERT_EQ(one.files.size(), 7u);
  ASSERT_EQ(three.files.size(), 7u);
  auto inOne = one.files.begin();
  for (auto inThree = three.files.begin(); inThree != three.files.end(); ++inThree, ++inOne) {
    json a = inOne->second;
    json b = inThree->second;
    for (json* record : {&a, &b}) {
      record->erase("seconds");
      // The tree's own name differs between the two runs.
      const std::string text = record->dump();
      *record = json::parse(std::regex_replace(text, std::regex("t[13]/"), "t/"));
    }
    EXPECT_EQ(a, b);
  }
  json countsOne = one.run["counts"], countsThree = three.run["counts"];
  EXPECT_EQ(countsOne, countsThree);
  EXPECT_EQ(one.run["plain_bytes"], three.run["plain_bytes"]);
}

// A dry run's records are the verdicts of the real run that follows, with
// "would convert" for "converted", and the dry run changes nothing.
TEST_F(ReportTest, ADryRunsRecordsAreTheVerdictsOfTheRealRun) {
  V1WriteOptions withUsers;
  withUsers.secret = kPassword;
  withUsers.users.push_back({.userName = "bob", .publicKeyPem = SharedTestRsaKey(0).publicPem});
  withUsers.users.push_back({.userName = "carol", .keyType = 2, .publicKeyPem = SharedTestRsaKey(1).publicPem});
  MakeOld("tree/a.kal", Pattern(4000, 1));
  MakeOld("tree/sub/users.kal", Pattern(100, 2), withUsers);
  MakeOther("tree/b.kal", "other");
  WriteV2(dir / "tree/new.kal", kPassword, "new.kal", Bytes{'x'});
  dir.Write("tree/notes.txt", "notes");
  const std::vector<std::string> args = {"--password-file=pw.txt", "--outdir=out/new", "-R", "tree"};

  const auto before = ListingWithContents(dir.path());
  std::vector<std::string> dryArgs = args;
  dryArgs.insert(dryArgs.end(), {"--dry-run", "--report=dry.jsonl"});
  const ProcessResult dry = Run(dryArgs);
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_NE(dry.err.find("Would create directory out/new\n"), std::string::npos) << dry.err;
  EXPECT_NE(dry.err.find("Would convert 2, skipped 2, failed 1\n"), std::string::npos) << dry.err;
  const Report planned = Parse(Text("dry.jsonl"));
  std::filesystem::remove(dir / "dry.jsonl");
  EXPECT_EQ(ListingWithContents(dir.path()), before) << "the dry run changed more than its report";

  std::vector<std::string> realArgs = args;
  realArgs.push_back("--report=real.jsonl");
  const ProcessResult real = Run(realArgs);
  EXPECT_EQ(real.status, 1) << real.err;
  const Report done = Parse(Text("real.jsonl"));
  ASSERT_EQ(planned.files.size(), 5u);
  ASSERT_EQ(done.files.size(), planned.files.size());
  for (const auto& [path, plannedRecord] : planned.files) {
    SCOPED_TRACE(path);
    ASSERT_EQ(done.files.count(path), 1u);
    json a = plannedRecord, b = done.files.at(path);
    if (a["action"] == "would convert") a["action"] = "converted";
    for (json* record : {&a, &b}) {
      record->erase("seconds");
      record->erase("messages");
    }
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(planned.files.at("tree/sub/users.kal")["users_to_add_back"].size(), 2u);
  EXPECT_EQ(planned.run["dry_run"], true);
  EXPECT_EQ(planned.run["counts"]["would convert"], 2);
  EXPECT_EQ(done.run["counts"]["converted"], 2);
  EXPECT_EQ(planned.run["plain_bytes"], done.run["plain_bytes"]);
}

// A dry run is no format check: asking for both ends the run at once.
TEST_F(ReportTest, ADryRunWithACheckIsRefused) {
  MakeOld("a.kal", "x");
  const auto before = ListingWithContents(dir.path());
  const ProcessResult r = Run({"--check", "--dry-run", "--report=r.jsonl", "a.kal"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: --dry-run cannot be used with --check, which changes nothing anyway\n");
  EXPECT_EQ(ListingWithContents(dir.path()), before);
}

// A --check run records each file's format.
TEST_F(ReportTest, AFormatCheckRecordsEachFilesFormat) {
  MakeOld("old.kal", "x");
  WriteV2(dir / "new.kal", kPassword, "new.kal", Bytes{'x'});
  dir.Write("plain.txt", "plain");
  const ProcessResult r = Run({"--check", "--report=check.jsonl", "old.kal", "new.kal", "plain.txt", "gone.kal"});
  EXPECT_EQ(r.status, 1);
  const Report report = Parse(Text("check.jsonl"));
  ASSERT_EQ(report.files.size(), 4u);
  EXPECT_EQ(report.files.at("old.kal")["action"], "checked");
  EXPECT_EQ(report.files.at("old.kal")["old_format"], 2023103);
  EXPECT_EQ(report.files.at("new.kal")["new_format"], 2026102);
  EXPECT_EQ(report.files.at("plain.txt")["action"], "checked");
  EXPECT_EQ(report.files.at("gone.kal")["action"], "failed");
  EXPECT_EQ(report.files.at("gone.kal")["reason"], "cannot_open");
  EXPECT_EQ(report.run["check"], true);
  EXPECT_EQ(report.run["credential"], nullptr);
  EXPECT_EQ(report.run["counts"]["checked"], 3);
  EXPECT_EQ(report.run["counts"]["failed"], 1);
}

// A report is always a new file: a name that is taken ends the run before
// anything is converted, and what stands there is left as it was.
TEST_F(ReportTest, AnExistingReportFileIsRefusedBeforeAnythingIsDone) {
  MakeOld("a.kal", "x");
  dir.Write("taken.jsonl", "earlier report\n");
  dir.MakeDir("a directory");
  for (const char* taken : {"taken.jsonl", "a directory"}) {
    SCOPED_TRACE(taken);
    const auto before = ListingWithContents(dir.path());
    const ProcessResult r = Run({"--password-file=pw.txt", std::string("--report=") + taken, "a.kal"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(std::string("ERROR: Cannot make the report file ") + taken + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("a report is always written to a new file"), std::string::npos) << r.err;
    EXPECT_EQ(ListingWithContents(dir.path()), before);
  }
}

// Names that are not UTF-8, or that hold a line end, come back byte for
// byte from the report; the files that failed with one password are redone,
// exactly those, from the report with the other one.
TEST_F(ReportTest, TheFailedFilesOfAReportAreRedoneWithAnotherCredential) {
  // Windows file names hold neither a line end nor bytes that are not UTF-8.
  const bool posix = !TestingWindowsBuild();
  std::vector<std::string> ours = {"mine.kal", "caf\xc3\xa9.kal"};
  std::vector<std::string> theirs = {"plain other.kal"};
  // Names outside the ANSI code page are another matter on Windows.
  if (posix) theirs.insert(theirs.end(), {"\xe6\x97\xa5\xe6\x9c\xac.kal", "line\nend.kal", "\xff\xfe latin.kal"});
  for (const std::string& name : ours) MakeOld("d/" + name, "ours " + name);
  for (const std::string& name : theirs) MakeOther("d/" + name, "theirs " + name);

  const ProcessResult first = Run({"--password-file=pw.txt", "--report=first.jsonl", "-R", "d"});
  EXPECT_EQ(first.status, 1) << first.err;
  const Report report = Parse(Text("first.jsonl"));
  ASSERT_EQ(report.files.size(), ours.size() + theirs.size()) << Text("first.jsonl");
  if (posix) {
    // The name that is not UTF-8 is written as the console prints it, with its bytes.
    const json& latin = report.files.at("d/\xff\xfe latin.kal");
    EXPECT_EQ(latin["path"], "d/\\xff\\xfe latin.kal");
    EXPECT_TRUE(latin.contains("path_base64"));
    EXPECT_FALSE(report.files.at("d/line\nend.kal").contains("path_base64"));
  }

  std::string list;
  for (const auto& [path, record] : report.files) {
    if (record["action"] == "failed") list += path + '\0';
  }
  dir.Write("failed.list", list);
  const ProcessResult second =
      Run({"--password-file=other.txt", "--files-from=failed.list", "--null", "--report=second.jsonl"});
  EXPECT_EQ(second.status, 0) << second.err;
  const Report redone = Parse(Text("second.jsonl"));
  ASSERT_EQ(redone.files.size(), theirs.size());
  for (const std::string& name : theirs) {
    SCOPED_TRACE(name);
    ASSERT_EQ(redone.files.count("d/" + name), 1u);
    EXPECT_EQ(redone.files.at("d/" + name)["action"], "converted");
    EXPECT_EQ(DecodeV2(ReadWholeFile(dir / ("d/" + name)), kOtherPassword).data, ToBytes("theirs " + name));
  }
  for (const std::string& name : ours) {
    EXPECT_EQ(DecodeV2(ReadWholeFile(dir / ("d/" + name)), kPassword).data, ToBytes("ours " + name));
  }
  // jq reads the report as a script would, where it is installed.
  if (posix && std::system("command -v jq >/dev/null 2>&1") == 0) {
    const ProcessResult jq = RunProgramIn("/bin/sh", dir.path(),
                                          {"-c", "jq -c 'select(.action==\"converted\") | .path' second.jsonl | LC_ALL=C sort"});
    EXPECT_EQ(jq.status, 0) << jq.err;
    EXPECT_EQ(jq.out, std::string(R"("d/\\xff\\xfe latin.kal"
"d/line\nend.kal"
"d/plain other.kal"
)") + "\"d/\xe6\x97\xa5\xe6\x9c\xac.kal\"\n");
  }
}

// A run killed while it converts leaves a report whose every line is a
// whole record of a file finished before.
TEST_F(ReportTest, AKilledRunLeavesOnlyWholeLines) {
  KALSHIFT_SKIP_ON_WINDOWS("the test kills the program's process, which under wine is wine's");
  std::vector<std::string> args = {"--new-iter=1000", "--password-file=pw.txt", "--report=killed.jsonl"};
  for (int i = 0; i < 40; ++i) {
    const std::string name = "k" + std::to_string(i) + ".kal";
    MakeOld(name, Pattern(200000, i));
    args.push_back(name);
  }
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const int pid = StartProgram(ToolPath(), args, options);
  ASSERT_GT(pid, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto linesWritten = [this] {
    const std::string text = Text("killed.jsonl");
    return std::count(text.begin(), text.end(), '\n');
  };
  while (linesWritten() < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  EXPECT_EQ(WaitProgram(pid), 128 + SIGKILL);
  const std::string text = Text("killed.jsonl");
  const Report report = Parse(text);
  EXPECT_GE(report.files.size(), 2u);
  EXPECT_LT(report.files.size(), 40u) << "the run ended before it was killed";
  EXPECT_TRUE(report.run.is_null());
  for (const auto& [path, record] : report.files) EXPECT_EQ(record["action"], "converted") << path;
}

}  // namespace
