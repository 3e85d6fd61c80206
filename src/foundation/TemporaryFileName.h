// Recognition of the names that TemporaryFile gives its files, so that a
// file left behind by an interrupted run is never taken for a finished one.
#pragma once

#include "foundation/UString.h"

namespace kalshift::foundation {

// True when the last component of `path` ends like a name of a temporary
// file of this program or of its writer: ".<tag>_<16 lower-case hex
// digits>.tmp" with the tag "kalshift" or "kalmor", optionally followed by
// ".add-user.tmp" (the checked copy of a key slot rewrite).  Only the ending
// counts: the part before it may be shortened or be anything.
[[nodiscard]] bool IsTemporaryFileName(const char* path);

// The path of the file that the temporary name `path` was made for: every
// temporary ending taken off its last component ("d/f.kal" for
// "d/f.kal.kalshift_<digits>.tmp", for its writer's staging file
// "….tmp.kalmor_<digits>.tmp" and for the copy "….tmp.add-user.tmp").  A
// target name that was cut to make room for the ending stays cut, so it
// names no file.  False, with `target` empty, when `path` is not such a
// name.
[[nodiscard]] bool TemporaryFileTarget(const char* path, UString& target);

}  // namespace kalshift::foundation
