// The three standard descriptors of the process.
#pragma once

namespace kalshift::platform {

// A standard descriptor the process was started without (closed by the
// caller) is taken by the null device opened read-only: no file the program opens
// later can get its number, and a write to it fails instead of landing in
// that file.
void PlatformGuardStandardStreams();

// Descriptor numbers of standard output and standard error (the same on
// POSIX and in the Windows run-time library).
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

}  // namespace kalshift::platform
