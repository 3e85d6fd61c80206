// The count of a run's files by their outcome, and the summary line.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "tool/ConversionOutcome.h"

namespace kalshift::tool {

struct ConversionTally {
  uint32_t converted = 0;
  uint32_t skipped = 0;
  uint32_t failed = 0;
  // The files of a dry run: counted alike, "converted" meaning they would be.
  bool dryRun = false;

  void Add(ConversionOutcome outcome);
  // 1 when any file failed, else 0.
  int ExitStatus() const { return failed > 0 ? 1 : 0; }
  // "Converted N, skipped N, failed N"; in a dry run "Would convert N, ...".
  foundation::UString SummaryLine() const;
};

}  // namespace kalshift::tool
