// Runs of kalshift_faults, the kalshift program with a fault plan from its
// environment, and what such a run reports about the calls it made.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Process.h"

// The ops of the fault plan, in the program's order.
const std::vector<std::string>& FaultOps();

// One file operation of a run, in call order.  `op` is "fault" for the
// line that marks where the fault struck (`path` then holds the op).
struct FaultCallRecord {
  std::string op;
  std::string path;
  std::string other;
};

struct FaultCounts {
  bool read = false;  // the counts file was there and complete
  std::map<std::string, unsigned long long> calls;  // per op
  std::vector<FaultCallRecord> log;
  unsigned long long Of(const std::string& op) const;
};

struct FaultRun {
  ProcessResult result;
  FaultCounts counts;
};

// Runs kalshift_faults with `args`; `plan` ("op:k", empty for none) goes
// into KALSHIFT_FAULT.  The counts are written to `countsFile` and read
// back (then removed).
FaultRun RunWithFaultPlan(const std::vector<std::string>& args, const std::string& plan,
                          const std::string& countsFile, ProcessOptions options = {});

// The counts file written by a run.
FaultCounts ReadFaultCounts(const std::string& path);
