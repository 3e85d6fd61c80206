// What a new file takes over from the old file it replaces or is made
// from: access list, extended attributes, owner, group, permission bits.
#pragma once

#include "tool/FileReport.h"

namespace kalshift::tool {

enum class AccessCarried {
  kDone,     // all of it
  kRefused,  // refused, with an "ERROR: " line printed
  kNotSet,   // the ownership or the permission bits could not be read or set
};

// Gives the new file `newPath` the access list and extended attributes of
// the old file `oldPath` (one that cannot carry them is refused), then its
// owner and group where the process may set them and permission bits that
// never grant more than the old file does.  A new file that takes the old
// file's own place must keep the old owner and group, which only that owner
// or root can give it: otherwise it is refused, with the reason in
// `report`.  After kNotSet, `*systemError` holds the system's error number.
[[nodiscard]] AccessCarried CarryAccessOver(const char* oldPath, const char* newPath, bool takesOldPlace,
                                            FileReport& report, int* systemError);

// Whether CarryAccessOver could give a new file for `outputPath` what it
// takes over from the old file `oldPath`, as far as that is known before
// the new file exists: the old file's access list and extended attributes
// against what the file system of the new file's directory (or, when that
// does not exist yet, of its nearest existing ancestor) can hold, and
// where the new file takes the old file's place, its owner and group
// against what the process may give a file.  Nothing is changed.  False
// after the "ERROR: " line that CarryAccessOver would print, in `report`.
[[nodiscard]] bool AccessCarriable(const char* oldPath, const char* outputPath, bool takesOldPlace, FileReport& report);

// True when `outputPath` names the file at `oldPath` itself (links
// followed), as in a conversion in place.
[[nodiscard]] bool NamesSameFile(const char* oldPath, const char* outputPath);

}  // namespace kalshift::tool
