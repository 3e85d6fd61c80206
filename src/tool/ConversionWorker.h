// The body of a conversion worker process: it converts the files whose
// indexes its parent sends, one at a time with ConvertFileOutcome, and
// passes its progress and each file's report back to the parent, whose
// reporter prints it.
#pragma once

#include <vector>

#include "tool/RunContext.h"

namespace kalshift::tool {

// One file of a run, in hand-out order.
struct RunFile {
  const char* path = nullptr;
  bool foundByWalk = false;
};

struct WorkerContext {
  RunContext* run = nullptr;  // the parent's, as the worker process inherits it
  const std::vector<RunFile>* files = nullptr;
  bool reportProgress = false;  // send the progress of each file
};

// A platform::WorkerBody; `context` is a WorkerContext.  Wipes the secrets
// of the process before it returns.
int RunConversionWorker(int fromParent, int toParent, void* context);

}  // namespace kalshift::tool
