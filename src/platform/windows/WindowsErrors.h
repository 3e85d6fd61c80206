// Error numbers of the Windows platform layer.  Like the POSIX layer, every
// function of the Windows layer reports a failure as an errno value, so that
// the callers and the messages above it are the same on both systems; the
// system's own error codes are translated here.
#pragma once

#include <cstdint>

namespace kalshift::platform {

// The errno value for a Windows system error code (GetLastError); EIO for a
// code with no closer match.
[[nodiscard]] int ErrnoFromWindowsError(uint32_t code);

// ErrnoFromWindowsError(GetLastError()).
[[nodiscard]] int LastWindowsErrno();

}  // namespace kalshift::platform
