// Ending the process at once.
#pragma once

namespace kalshift::platform {

// Ends the process immediately with `status`: no exit handlers, no
// destructors, no clean-up of temporary files, no flushing of stdio
// buffers.  What stands on disk stays as it is, as after a crash.
[[noreturn]] void PlatformTerminateProcess(int status);

}  // namespace kalshift::platform
