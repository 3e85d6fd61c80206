// Environment variables of the process.
#pragma once

namespace kalshift::platform {

// The value of the environment variable `name`, or null when it is not set
// (or when `name` is null).  The pointer stays valid until the environment
// is changed.
const char* PlatformGetEnv(const char* name);

}  // namespace kalshift::platform
