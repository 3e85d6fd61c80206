// The program's entry and exit routines.
#pragma once

#include "tool/RunContext.h"

namespace kalshift::tool {

// The whole run: arguments in, exit status out.  The run's context is made
// here and lives until the end of the run.
[[nodiscard]] int RunKalshift(int argc, char** argv);
// The run of `run` after its program name is known: the switches and files
// of argv[1..argc-1], the credential, then every file converted (or
// checked).  The exit status.
[[nodiscard]] int Convert(RunContext& run, int argc, char** argv);
// Wipes the secrets of `run`, stops the crypto provider and returns the
// status unchanged (1 when output was lost).
[[nodiscard]] int ExitProgram(RunContext& run, int status);

}  // namespace kalshift::tool
