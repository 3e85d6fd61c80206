// The program's entry and exit routines.
#pragma once

namespace kalshift::tool {

// The whole run: arguments in, exit status out.
[[nodiscard]] int RunKalshift(int argc, char** argv);
// Wipes the secrets held by the process, stops the crypto provider and
// returns the status unchanged.
[[nodiscard]] int ExitProgram(int status);

}  // namespace kalshift::tool
