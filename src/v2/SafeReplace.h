// The file operations of a safe replacement: a new file is written beside
// the old one, checked, flushed and moved over it with one rename, so that
// at every moment either the old file or the complete new one stands under
// the name.  Also the names and copies of backups.
//
// Operations return 0 on success and -1 on failure with the message in
// `error`.
#pragma once

#include "foundation/UString.h"

namespace kalshift::v2 {

// When this environment variable is exactly "1", DurableRename ends the
// process with kCrashExitStatus between flushing the file and renaming it,
// as a crash there would.  Tests use it to show that such a crash leaves
// the old file whole.
constexpr const char* kCrashBeforeRenameVariable = "KALMOR_TEST_CRASH_BEFORE_RENAME";
constexpr int kCrashExitStatus = 137;

// The extension of `path`: from its last '.' when that dot follows the last
// '/' and the last backslash and does not start the file name ("x.txt"
// gives ".txt"; "x", "dir.d/x" and ".profile" give none).
foundation::UString BackupExtension(const char* path);

// A name for a backup of `path` that does not exist yet: the path without
// `extension`, ".", `tag`, "-", the local time as YYYYMMDD-HHMMSS, then
// `extension` ("report.txt" gives "report.backup-20260102-030405.txt").
// When that exists, "-2", "-3", ... "-999" go before the extension; the
// name with 999 is returned even if it exists.  `extension` may be null or
// empty.  The file name is cut before the tag when the whole would be too
// long a name (the extension too, when it alone leaves no room).
foundation::UString BackupName(const char* path, const char* tag, const char* extension);

// Copies `source` to `target`, which must not exist yet (created with
// access for the owner only), flushes it to disk and compares the two
// chunk by chunk.  On failure the target is removed again.
[[nodiscard]] int CopyAndCompare(const char* source, const char* target, foundation::UString& error);

// Flushes the data of the existing file `path` to the device.
[[nodiscard]] int FlushToDisk(const char* path);

// Flushes `from` to disk, then (see kCrashBeforeRenameVariable) renames it
// to `to`, replacing `to`, and flushes the directory.
[[nodiscard]] int DurableRename(const char* from, const char* to, foundation::UString& error);

}  // namespace kalshift::v2
