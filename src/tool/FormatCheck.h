// The --check report of one file.
#pragma once

namespace kalshift::tool {

// Prints the format line of one file; false only when it cannot be opened.
[[nodiscard]] bool CheckFile(const char* path);

}  // namespace kalshift::tool
