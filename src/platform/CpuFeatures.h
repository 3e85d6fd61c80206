// Instruction set extensions of the processor the program runs on, checked
// once at run time, so that the rest of the build stays generic.
#pragma once

namespace kalshift::platform {

// True when the processor has the SHA-256 instructions together with the
// SSSE3 and SSE4.1 shuffles that code using them needs (x86-64 only; false
// on every other architecture).
bool PlatformCpuHasSha256();

}  // namespace kalshift::platform
