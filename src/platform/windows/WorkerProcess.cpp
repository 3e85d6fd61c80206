// No worker processes on Windows: a worker starts as a copy of its parent,
// with the parent's memory, and Windows has no way to start a process like
// that.  PlatformWorkersAvailable says so; the tool then converts with one
// job in the process itself, and the other calls only fail or do nothing.
#include "platform/WorkerProcess.h"
#include "platform/windows/WindowsApi.h"

#include <cerrno>

namespace kalshift::platform {

bool PlatformWorkersAvailable() { return false; }

int PlatformStartWorker(WorkerBody, void*, const int*, size_t, WorkerChannel&) { return ENOSYS; }

int PlatformFinishWorker(WorkerChannel&) { return -1; }

void PlatformKillWorker(const WorkerChannel&, int) {}

}  // namespace kalshift::platform
