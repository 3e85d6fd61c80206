// Conversion of one old-format file.
#pragma once

#include "tool/ConversionOutcome.h"
#include "tool/FileReport.h"
#include "tool/RunContext.h"

namespace kalshift::tool {

// Converts the file at `path` with the settings, the credential and the
// card of `run`.  The report holds the outcome (converted, skipped without
// error, or failed) and the lines that say so, to be printed by the run's
// Reporter; nothing is printed here.
[[nodiscard]] FileReport ConvertFileOutcome(RunContext& run, const char* path, bool foundByWalk);

}  // namespace kalshift::tool
