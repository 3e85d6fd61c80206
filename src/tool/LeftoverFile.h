// Files under this program's temporary names (IsTemporaryFileName) named
// on the command line or found by -R: what an interrupted run left, or the
// file that a live run is writing.  They are never converted and never
// reported as converted files.  A live writer keeps its temporary file
// locked (TemporaryFile), so a file that can be locked, and that its path
// still names, is provably left over.
#pragma once

#include "tool/ConvertFile.h"

namespace kalshift::tool {

// In a conversion run: a leftover is removed, a file being written is left
// alone; either is reported, and counted as skipped.  A file that cannot
// be opened fails as any other (one found by -R that is gone meanwhile is
// skipped: its run has moved it on).
[[nodiscard]] ConversionOutcome HandleLeftover(const char* path, bool foundByWalk);
// In --check: reported, never removed.  False when it cannot be opened.
[[nodiscard]] bool CheckLeftover(const char* path);

}  // namespace kalshift::tool
