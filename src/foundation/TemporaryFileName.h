// Recognition of the names that TemporaryFile gives its files, so that a
// file left behind by an interrupted run is never taken for a finished one.
#pragma once

namespace kalshift::foundation {

// True when the last component of `path` ends like a name of a temporary
// file of this program or of its writer: ".<tag>_<16 lower-case hex
// digits>.tmp" with the tag "kalshift" or "kalmor", optionally followed by
// ".add-user.tmp" (the checked copy of a key slot rewrite).  Only the ending
// counts: the part before it may be shortened or be anything.
[[nodiscard]] bool IsTemporaryFileName(const char* path);

}  // namespace kalshift::foundation
