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
// In a dry run (`run.settings.dryRun`) the file is opened, read to its end
// and checked as a conversion does, and what the conversion would refuse
// after writing but can be known before is checked too; nothing on disk is
// changed, and a file that would convert is reported with "Would convert".
[[nodiscard]] FileReport ConvertFileOutcome(RunContext& run, const char* path, bool foundByWalk);

// What a dry run checks once for the whole run rather than per file: the
// RSA user's key against a new file's RSA key slot (its verdict goes to
// `run`).  Called before the files, so that worker processes inherit the
// verdict; ConvertFileOutcome calls it too when it has not been.
void CheckRunOnce(RunContext& run);

}  // namespace kalshift::tool
