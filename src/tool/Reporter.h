// The one place where the outcomes of a run's files are printed and
// counted: each file's report is printed line by line, as its steps made
// the lines, its outcome counted for the summary line and the exit status,
// and, with --report, recorded in the report file.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "tool/ConversionTally.h"
#include "tool/FileReport.h"
#include "tool/ReportFile.h"
#include "tool/ReportRecords.h"

namespace kalshift::tool {

class Reporter {
 public:
  Reporter() = default;
  // Records every file in `file` too (none when null), as a run of this
  // kind does: a format check (--check) or a dry run, whose summary line
  // also says what it would do.
  Reporter(ReportFile* file, bool formatCheck, bool dryRun)
      : file_(file), formatCheck_(formatCheck), dryRun_(dryRun) {
    tally_.dryRun = dryRun;
  }

  // Prints the lines of `report`, counts its outcome (a format check's
  // only in the report file) and records it.
  void Report(const FileReport& report);
  // Prints the lines of `report`, nothing else.
  static void Print(const FileReport& report);
  // The run's record, after the last file: `run`'s counts and bytes are
  // the reporter's.
  void RecordRun(RunRecord run);

  const ConversionTally& Tally() const { return tally_; }
  // "Converted N, skipped N, failed N" (ConversionTally::SummaryLine).
  foundation::UString SummaryLine() const { return tally_.SummaryLine(); }
  // 1 when any file failed, else 0.
  int ExitStatus() const { return tally_.ExitStatus(); }

 private:
  ConversionTally tally_;
  ReportFile* file_ = nullptr;
  bool formatCheck_ = false;
  bool dryRun_ = false;
  uint64_t counts_[kFileActionCount] = {};
  uint64_t plainBytes_ = 0;
};

}  // namespace kalshift::tool
