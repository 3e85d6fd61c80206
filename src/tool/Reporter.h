// The one place where the outcomes of a run's files are printed and
// counted: each file's report is printed line by line, as its steps made
// the lines, and its outcome counted for the summary line and the exit
// status.
#pragma once

#include "foundation/UString.h"
#include "tool/ConversionTally.h"
#include "tool/FileReport.h"

namespace kalshift::tool {

class Reporter {
 public:
  // With `dryRun` the summary line says what a dry run would do.
  explicit Reporter(bool dryRun = false) { tally_.dryRun = dryRun; }

  // Prints the lines of `report` and counts its outcome.
  void Report(const FileReport& report);
  // Prints the lines of `report` without counting it (a format check).
  static void Print(const FileReport& report);

  const ConversionTally& Tally() const { return tally_; }
  // "Converted N, skipped N, failed N" (ConversionTally::SummaryLine).
  foundation::UString SummaryLine() const { return tally_.SummaryLine(); }
  // 1 when any file failed, else 0.
  int ExitStatus() const { return tally_.ExitStatus(); }

 private:
  ConversionTally tally_;
};

}  // namespace kalshift::tool
