// Conversion of one old-format file.
#pragma once

namespace kalshift::tool {

// True when the file was converted or skipped without error.
[[nodiscard]] bool ConvertFile(const char* path, bool foundByWalk);

}  // namespace kalshift::tool
