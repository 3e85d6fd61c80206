// The records of the report file and the report a worker sends its parent:
// Base64 and UTF-8 as the records need them, a name that is not UTF-8 kept
// exactly, every fact of a file's report across the pipe (however long),
// and a text that is not such a report refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "foundation/Base64.h"
#include "tool/FileReport.h"
#include "tool/Output.h"
#include "tool/ReportRecords.h"
#include "tool/WorkerMessages.h"

using namespace kalshift::foundation;
using namespace kalshift::tool;
using json = nlohmann::json;

namespace {

TEST(ReportText, Base64IsTheStandardEncodingWithPadding) {
  // The test vectors of RFC 4648, and bytes of every value.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64(bytes.data(), bytes.size()), text) << text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string encoded = EncodeBase64(all.data(), all.size());
  std::string decoded(all.size() + 1, '\0');
  ASSERT_EQ(DecodeBase64(encoded.c_str(), reinterpret_cast<uint8_t*>(decoded.data())), all.size());
  decoded.resize(all.size());
  EXPECT_EQ(decoded, all);
}

TEST(ReportText, Utf8IsTellsWellFormedTextFromAnyOtherBytes) {
  const std::pair<std::string, bool> cases[] = {
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", true},
      {std::string("zero\0byte", 9), true},
      {"\xff", false},
      {"\xc3", false},                  // cut short
      {"\xc0\xaf", false},              // overlong
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xf4\x90\x80\x80", false},      // beyond U+10FFFF
      {"a\x80z", false},                // a lone continuation byte
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsUtf8(text.data(), text.size()), valid) << PrintableName(text.c_str()).Text();
}

FileReport FullReport() {
  FileReport report;
  report.outcome = ConversionOutcome::kConverted;
  report.Err("Converted a.kal (2023103 to 2026102)");
  UString out("a.kal: old format");
  report.Out(out);
  FileFacts& f = report.facts;
  f.path = "dir/\xff name\nwith line end.kal";
  f.outputPath = "out/a.kal";
  f.reason = FileReason::kAccessNotCarried;
  f.leftoverRemoved = true;
  f.oldFormat = 2023102;
  f.newFormat = 2026102;
  f.plainBytes = 1234567890123;
  f.seconds = 0.125;
  f.usersToAddBack = {{false, "bob"}, {true, "carol \xfe"}};
  f.rsaUserCarried = "alice";
  f.integrityRecord = 0;
  return report;
}

TEST(ReportRecords, AFileRecordKeepsANameThatIsNotUtf8AsPrintedAndAsItsBytes) {
  FileReport report = FullReport();
  report.facts.reason = FileReason::kNone;
  const json record = json::parse(FileRecordLine(report, FileAction::kConverted));
  EXPECT_EQ(record["path"], "dir/\\xff name\\nwith line end.kal");
  EXPECT_EQ(record["path_base64"], EncodeBase64(report.facts.path.data(), report.facts.path.size()));
  EXPECT_EQ(record["output"], "out/a.kal");
  EXPECT_FALSE(record.contains("output_base64"));
  EXPECT_EQ(record["action"], "converted");
  EXPECT_EQ(record["reason"], nullptr);
  EXPECT_EQ(record["messages"], json::array({"Converted a.kal (2023103 to 2026102)", "a.kal: old format"}));
  EXPECT_EQ(record["old_format"], 2023102);
  EXPECT_EQ(record["new_format"], 2026102);
  EXPECT_EQ(record["plain_bytes"], 1234567890123);
  EXPECT_EQ(record["seconds"], 0.125);
  EXPECT_EQ(record["users_to_add_back"][0], json::parse(R"({"type":"RSA user","name":"bob"})"));
  EXPECT_EQ(record["users_to_add_back"][1]["name"], "carol \\xfe");
  EXPECT_EQ(record["users_to_add_back"][1]["name_base64"], EncodeBase64("carol \xfe", 7));
  EXPECT_EQ(record["rsa_user_carried"], "alice");
  EXPECT_EQ(record["integrity_record"], false);
}

TEST(ReportRecords, AFileThatDidNotConvertHasItsReasonAndNoUserCarried) {
  const FileReport report = FullReport();
  const json record = json::parse(FileRecordLine(report, FileAction::kFailed));
  EXPECT_EQ(record["action"], "failed");
  EXPECT_EQ(record["reason"], "access_not_carried");
  EXPECT_EQ(record["rsa_user_carried"], nullptr);
}

TEST(ReportRecords, ALineThatIsNotUtf8StillMakesValidJson) {
  FileReport report;
  report.facts.path = "a.kal";
  report.Err("ERROR: a system text in another code page: \xe9t\xe9");
  const std::string line = FileRecordLine(report, FileAction::kFailed);
  EXPECT_TRUE(json::accept(line)) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(ReportRecords, TheActionOfAFileFollowsItsOutcomeAndTheKindOfRun) {
  struct Case {
    ConversionOutcome outcome;
    bool removed, check, dryRun;
    FileAction action;
  };
  const Case cases[] = {
      {ConversionOutcome::kConverted, false, false, false, FileAction::kConverted},
      {ConversionOutcome::kConverted, false, false, true, FileAction::kWouldConvert},
      {ConversionOutcome::kSkipped, false, false, false, FileAction::kSkipped},
      {ConversionOutcome::kSkipped, true, false, false, FileAction::kLeftoverRemoved},
      {ConversionOutcome::kFailed, false, false, true, FileAction::kFailed},
      {ConversionOutcome::kSkipped, false, true, false, FileAction::kChecked},
      {ConversionOutcome::kFailed, false, true, false, FileAction::kFailed},
  };
  for (const Case& c : cases) {
    FileReport report;
    report.outcome = c.outcome;
    report.facts.leftoverRemoved = c.removed;
    EXPECT_EQ(ActionOf(report, c.check, c.dryRun), c.action) << FileActionName(c.action);
  }
}

TEST(WorkerReports, EveryFactOfAFileCrossesThePipe) {
  const FileReport sent = FullReport();
  FileReport received;
  ASSERT_TRUE(DecodeFileReport(EncodeFileReport(sent), received));
  EXPECT_EQ(received.Lines(), sent.Lines());
  EXPECT_EQ(received.facts, sent.facts);
}

TEST(WorkerReports, ATextCutShortOrWithMoreIsRefused) {
  const std::string text = EncodeFileReport(FullReport());
  for (size_t length = 0; length < text.size(); ++length) {
    FileReport received;
    EXPECT_FALSE(DecodeFileReport(text.substr(0, length), received)) << length;
  }
  FileReport received;
  EXPECT_FALSE(DecodeFileReport(text + "x", received));
}

// A report far longer than a pipe holds, and longer than a megabyte, goes
// over whole.
TEST(WorkerReports, ALongReportGoesOverWhole) {
  FileReport sent = FullReport();
  for (int i = 0; i < 600; ++i) sent.Err(std::string(4000, static_cast<char>('a' + i % 26)).c_str());
  WorkerMessage message;
  message.type = WorkerMessageType::kDone;
  message.value = static_cast<uint64_t>(sent.outcome);
  message.text = EncodeFileReport(sent);
  ASSERT_GT(message.text.size(), 2u << 20);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int sendResult = -1;
  std::thread sender([&] {
    sendResult = SendWorkerMessage(fds[1], message);
    ::close(fds[1]);
  });
  WorkerMessage got;
  const int received = ReceiveWorkerMessage(fds[0], got);
  sender.join();
  ::close(fds[0]);
  ASSERT_EQ(sendResult, 0);
  ASSERT_EQ(received, 1);
  FileReport decoded;
  ASSERT_TRUE(DecodeFileReport(got.text, decoded));
  EXPECT_EQ(decoded.Lines(), sent.Lines());
  EXPECT_EQ(decoded.facts, sent.facts);
}

}  // namespace
