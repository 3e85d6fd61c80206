// A run's files converted by several worker processes.
//
// The parent hands out one file index at a time, in list order, to
// whichever worker is free, never to two workers at once two names of one
// file or two files with the same output (such a file waits until the
// earlier one is done, as it would with one job).  It alone
// writes to the streams: the workers' lines come through it whole, and on a
// terminal it keeps one progress line for the run below them.  A worker
// that dies fails the file it held; a new worker takes its place.
#pragma once

#include <vector>

#include "tool/Reporter.h"
#include "tool/ConversionWorker.h"

namespace kalshift::tool {

// False when not a single worker could be started (nothing was converted
// then); else every file's report went to `reporter`.
[[nodiscard]] bool ConvertInWorkers(RunContext& run, const std::vector<RunFile>& files, int workerCount,
                                    Reporter& reporter);

}  // namespace kalshift::tool
