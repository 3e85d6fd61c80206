// Files under this program's temporary names (IsTemporaryFileName) named
// on the command line or found by -R: what an interrupted run left, the
// file that a live run is writing, or a file of someone else that merely
// has such a name.  They are never converted and never reported as
// converted files.
//
// A name proves nothing about who wrote a file, and neither does a lock
// that can be taken.  So a file is only ever removed when the user asks
// for it (--remove-leftovers) and everything below holds; otherwise it is
// reported, with the reason when one of them fails:
//   - no process holds the file's lock (a live run of ours locks each of
//     its temporary files from creation to rename), and the file system
//     can lock it at all;
//   - the name is not a symbolic link (a link is never followed to remove
//     anything);
//   - the run has no --outdir (such a run changes nothing where the old
//     files are);
//   - the file it was made for (its name without the temporary endings)
//     stands beside it;
//   - it has one name (no other hard link), and it belongs to the user of
//     the run, unless the run is the superuser's;
//   - it has been left unchanged for kLeftoverQuietMinutes;
//   - it begins as a new-format file does, or holds less than that
//     beginning (a file cut short), as everything this program writes
//     under those names does;
//   - the path still names the file examined, just before the removal.
#pragma once

#include <cstdint>

#include "foundation/UString.h"
#include "tool/ConvertFile.h"
#include "tool/RunContext.h"

namespace kalshift::tool {

// How long a file must have been left unchanged before it counts as left
// behind.  The lock already tells a file that a run of this program is
// writing; the time is for writers that take no lock (another program that
// writes new-format files under the same kind of name, or a writer on
// another machine of a network file system, which cannot see the lock).  A
// writer that is still at work changes its file far more often than that,
// and ten minutes also cover the usual clock difference between a file
// server and its clients.
inline constexpr int64_t kLeftoverQuietMinutes = 10;

// In a conversion run: with --remove-leftovers a file for which every rule
// holds is removed ("Removed …"; in a dry run only examined the same way,
// "Would remove …"), anything else is reported with a NOTE line and left
// alone; a file being written by another process is skipped.
// Each of these counts as skipped.  A removal that fails, and a file that
// cannot be opened, fail (one found by -R that is gone meanwhile is
// skipped: its run has moved it on).
[[nodiscard]] ConversionOutcome HandleLeftover(const RunContext& run, const char* path, bool foundByWalk,
                                               FileReport& report);
// The lines go to `report`.  In --check: reported, never removed.  False when it cannot be opened.
// `outputDir` is the run's --outdir (empty for none).
[[nodiscard]] bool CheckLeftover(const char* path, const foundation::UString& outputDir, FileReport& report);

}  // namespace kalshift::tool
