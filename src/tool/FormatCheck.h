// The --check report of one file.
#pragma once

#include "tool/FileReport.h"
#include "tool/RunContext.h"

namespace kalshift::tool {

// The format line of one file, in `report`; false only when it cannot be opened,
// or when it is named on the command line and is no regular file.  Only
// regular files are opened: one that the walk of a directory found
// otherwise is skipped, with a line under -v.
[[nodiscard]] bool CheckFile(const RunContext& run, const char* path, bool foundByWalk, FileReport& report);

}  // namespace kalshift::tool
