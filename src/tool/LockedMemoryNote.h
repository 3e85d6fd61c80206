// The one NOTE of a run whose secrets the system would not lock in memory.
#pragma once

namespace kalshift::tool {

// Prints, the first time only, "NOTE: Cannot keep secrets out of swap: "
// and why (`error` is the system's code).  The run goes on.
void NoteSecretsNotLocked(int error);

}  // namespace kalshift::tool
