// What one file of a run came to: its outcome and the lines that say so,
// in the order they were made.  The steps of a conversion (or of a format
// check) add their lines here instead of printing them; the run's Reporter
// prints them, in the run's own process or, with several jobs, in the parent
// after a worker has sent the report over its pipe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/UString.h"
#include "tool/ConversionOutcome.h"
#include "tool/FileReason.h"
#include "tool/Output.h"

namespace kalshift::tool {

struct ReportLine {
  Stream stream = Stream::kErr;
  std::string text;  // without its line end

  bool operator==(const ReportLine&) const = default;
};

// A user of the old file whom the new file will not have.
struct UserToAddBack {
  bool smartCard = false;  // a smart card user, else an RSA user
  std::string name;

  bool operator==(const UserToAddBack&) const = default;
};

// What the report file records of a file besides its lines.
struct FileFacts {
  std::string path;        // as the run was given it
  std::string outputPath;  // where the new file goes (or would go), once decided
  FileReason reason = FileReason::kNone;
  bool leftoverRemoved = false;
  uint32_t oldFormat = 0;   // 0: not an old-format file, or not known
  uint32_t newFormat = 0;   // the new file's format, or the file's own when it is in the new format already
  int64_t plainBytes = -1;  // the plain data of the old file; -1 when not read to its end
  double seconds = 0;       // from the start of the file's handling to its outcome
  std::vector<UserToAddBack> usersToAddBack;
  std::string rsaUserCarried;  // the RSA user added to the new file, or empty
  int integrityRecord = -1;    // whether the old file had an integrity record: 1, 0, or -1 when not known

  bool operator==(const FileFacts&) const = default;
};

class FileReport {
 public:
  // A line for standard error, or for standard output.
  void Err(const char* text) { lines_.push_back({Stream::kErr, text}); }
  void Err(const foundation::UString& text) { lines_.push_back({Stream::kErr, std::string(text.Text(), text.Length())}); }
  void Out(const foundation::UString& text) { lines_.push_back({Stream::kOut, std::string(text.Text(), text.Length())}); }
  // "ERROR: " + `name` + ": " + `text`, for a text that does not name the
  // file (FileLine); and the same for a text composed elsewhere that may
  // name it (FileDetailLine), nothing for an empty one.
  void FileError(const foundation::UString& name, const foundation::UString& text);
  void FileErrorDetail(const foundation::UString& name, const foundation::UString& text);

  const std::vector<ReportLine>& Lines() const { return lines_; }
  void Add(const ReportLine& line) { lines_.push_back(line); }

  // The first reason given is the one recorded: later lines only explain it.
  void Because(FileReason reason) {
    if (facts.reason == FileReason::kNone) facts.reason = reason;
  }

  ConversionOutcome outcome = ConversionOutcome::kFailed;
  FileFacts facts;

 private:
  std::vector<ReportLine> lines_;
};

}  // namespace kalshift::tool
