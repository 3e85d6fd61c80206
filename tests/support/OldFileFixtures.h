// Old-format files for conversion tests, and what a run leaves on disk.
#pragma once

#include <string>

#include "TempDir.h"
#include "V1TestWriter.h"

// Writes an old file `name` (parent directories made) under `dir` holding
// `plain`, with `secret` unless the options name another one, and the base
// name as its stored name unless they give one.  Its path; a test failure
// when the writer fails.  Needs crypto started.
std::string WriteOldFileIn(const TempDir& dir, const std::string& name, const std::string& plain,
                           V1WriteOptions options, const std::string& secret);

// True when a conversion's temporary file or a writer's staging file lies
// anywhere under `dir`.
bool HasTemporaryFiles(const std::string& dir);
