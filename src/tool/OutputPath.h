// Where the new file of an old one goes.
#pragma once

#include "foundation/UString.h"

namespace kalshift::tool {

// The part of the path after its last slash or backslash.
[[nodiscard]] const char* BaseName(const char* path);
// The old file's own path, or with an `outputDir` (--outdir; empty for
// none) that directory + the old file's base name.
void OutputPathFor(const foundation::UString& outputDir, const char* path, foundation::UString& out);

}  // namespace kalshift::tool
