// The three standard descriptors of the process.
#pragma once

namespace kalshift::platform {

// A standard descriptor the process was started without (closed by the
// caller) is taken by /dev/null opened read-only: no file the program opens
// later can get its number, and a write to it fails instead of landing in
// that file.
void PlatformGuardStandardStreams();

}  // namespace kalshift::platform
