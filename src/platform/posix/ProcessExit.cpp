/*
 * Ends the process at once, without running atexit handlers or flushing stdio buffers.
 */
#include "platform/ProcessExit.h"

#include <unistd.h>

namespace kalshift::platform {

void PlatformTerminateProcess(int status) { ::_exit(status); }

}  // namespace kalshift::platform
