/*
 * Runs the fault program and parses the tab-separated report it leaves. RunWithFaultPlan hands
 * over the plan and the report's path through the environment, waits for the program, then lets
 * ReadFaultCounts build the totals per op and the ordered log.
 */
#include "FaultRuns.h"

#include <cstdio>
#include <fstream>
#include <sstream>

const std::vector<std::string>& FaultOps() {
  static const std::vector<std::string> ops = {"open",    "create", "read", "write",  "fsync", "rename",
                                               "dirsync", "lock",   "access", "random", "alloc"};
  return ops;
}

unsigned long long FaultCounts::Of(const std::string& op) const {
  auto it = calls.find(op);
  return it == calls.end() ? 0 : it->second;
}

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

}  // namespace

FaultCounts ReadFaultCounts(const std::string& path) {
  FaultCounts counts;
  std::ifstream in(path);
  if (!in) return counts;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    // For example, the fields count, read, 12 set calls["read"] to 12; stoull throws when the
    // third field is no number.
    if (f.size() == 3 && f[0] == "count") {
      counts.calls[f[1]] = std::stoull(f[2]);
    } else if (f.size() >= 2 && (f[0] == "call" || f[0] == "fault")) {
      FaultCallRecord record;
      record.op = f[0] == "fault" ? "fault" : f[1];
      record.path = f[0] == "fault" ? f[1] : (f.size() > 2 ? f[2] : "");
      record.other = f.size() > 3 ? f[3] : "";
      counts.log.push_back(record);
    }
  }
  // Completeness is judged by the number of distinct ops: with eleven in FaultOps, a report
  // holding ten totals leaves this false.
  counts.read = counts.calls.size() == FaultOps().size();
  return counts;
}

FaultRun RunWithFaultPlan(const std::vector<std::string>& args, const std::string& plan,
                          const std::string& countsFile, ProcessOptions options) {
  // nullopt removes the variable, so an empty plan also overrides one inherited from the test's
  // environment.
  options.environment["KALSHIFT_FAULT"] = plan.empty() ? std::nullopt : std::optional<std::string>(plan);
  options.environment["KALSHIFT_FAULT_COUNTS"] = countsFile;
  // A leftover file would pass for this run's report if the program ended before writing one.
  std::remove(countsFile.c_str());
  FaultRun run;
  run.result = RunProgram(FaultsToolPath(), args, options);
  run.counts = ReadFaultCounts(countsFile);
  std::remove(countsFile.c_str());
  return run;
}
