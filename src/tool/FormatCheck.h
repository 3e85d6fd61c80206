// The --check report of one file.
#pragma once

#include "tool/RunContext.h"

namespace kalshift::tool {

// Prints the format line of one file; false only when it cannot be opened,
// or when it is named on the command line and is no regular file.  Only
// regular files are opened: one that the walk of a directory found
// otherwise is skipped, with a line under -v.
[[nodiscard]] bool CheckFile(const RunContext& run, const char* path, bool foundByWalk);

}  // namespace kalshift::tool
