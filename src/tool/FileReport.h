// What one file of a run came to: its outcome and the lines that say so,
// in the order they were made.  The steps of a conversion (or of a format
// check) add their lines here instead of printing them; the run's Reporter
// prints them, in the run's own process or, with several jobs, in the parent
// after a worker has sent the report over its pipe.
#pragma once

#include <string>
#include <vector>

#include "foundation/UString.h"
#include "tool/ConversionOutcome.h"
#include "tool/Output.h"

namespace kalshift::tool {

struct ReportLine {
  Stream stream = Stream::kErr;
  std::string text;  // without its line end

  bool operator==(const ReportLine&) const = default;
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

  ConversionOutcome outcome = ConversionOutcome::kFailed;

 private:
  std::vector<ReportLine> lines_;
};

}  // namespace kalshift::tool
