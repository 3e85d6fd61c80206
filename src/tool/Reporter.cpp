/*
 * Prints and tallies each file's report as it arrives, adding to the totals that RecordRun later
 * copies into the run's closing record.
 */
#include "tool/Reporter.h"

#include "tool/Output.h"

namespace kalshift::tool {

void Reporter::Print(const FileReport& report) {
  for (const ReportLine& line : report.Lines()) WriteLine(line.stream, line.text);
}

void Reporter::Report(const FileReport& report) {
  Print(report);
  tally_.Add(report.outcome);
  const FileAction action = ActionOf(report, formatCheck_, dryRun_);
  ++counts_[static_cast<int>(action)];
  // A negative size cast to unsigned would wrap: -1 would add 2^64 - 1.
  if (Converts(action) && report.facts.plainBytes > 0) plainBytes_ += static_cast<uint64_t>(report.facts.plainBytes);
  if (file_ != nullptr) file_->WriteLine(FileRecordLine(report, action));
}

void Reporter::RecordRun(RunRecord run) {
  if (file_ == nullptr) return;
  // The caller fills only version, credential and seconds; the rest is overwritten here.
  run.dryRun = dryRun_;
  run.formatCheck = formatCheck_;
  for (int i = 0; i < kFileActionCount; ++i) run.counts[i] = counts_[i];
  run.plainBytes = plainBytes_;
  file_->WriteLine(RunRecordLine(run));
}

}  // namespace kalshift::tool
