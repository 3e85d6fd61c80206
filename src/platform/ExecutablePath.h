// Where the running program lives.
#pragma once

#include <string>

namespace kalshift::platform {

// The absolute path of the running executable into `out`: 1, or 0 when the
// system cannot tell (out is then empty).
[[nodiscard]] int PlatformExecutablePath(std::string& out);

}  // namespace kalshift::platform
