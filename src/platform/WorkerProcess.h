// Worker processes: a child that starts as a copy of the calling process
// (with everything it holds in memory, the credential of a run included)
// and talks to its parent over two pipes.
#pragma once

#include <cstddef>

namespace kalshift::platform {

// The parent's ends of one worker's pipes.
struct WorkerChannel {
  int pid = -1;
  int toWorker = -1;    // the parent writes here
  int fromWorker = -1;  // the parent reads here
};

// The body of a worker: reads its orders from `fromParent`, reports on
// `toParent`; its result becomes the worker's exit status.
using WorkerBody = int (*)(int fromParent, int toParent, void* context);

// True when this system can start worker processes.  Where it cannot,
// PlatformStartWorker fails with ENOSYS and the work runs in the process
// itself.
[[nodiscard]] bool PlatformWorkersAvailable();

// Starts a worker running `body`.  The descriptors in `closeInWorker` (the
// parent's ends of other workers' pipes) are closed in the new worker, so
// that every pipe has exactly one process at each end.  The worker is
// registered with the interrupt clean-up: an interrupt signal of the
// parent reaches it too.  0 on success, else an errno value.
[[nodiscard]] int PlatformStartWorker(WorkerBody body, void* context, const int* closeInWorker, size_t closeCount,
                                      WorkerChannel& out);
// Closes the parent's ends and waits for the worker to end (it ends when
// its order pipe is closed, or is stopped with PlatformKillWorker first).
// Its exit status, 128 + signal when a signal ended it, or -1.
int PlatformFinishWorker(WorkerChannel& channel);
// Sends `signal` to the worker.
void PlatformKillWorker(const WorkerChannel& channel, int signal);

}  // namespace kalshift::platform
