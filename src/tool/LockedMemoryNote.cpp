/*
 * Prints one line naming either the locked-memory limit or the system's own reason, then stays
 * silent for the rest of the process.
 */
#include "tool/LockedMemoryNote.h"

#include "foundation/SystemReason.h"
#include "foundation/UString.h"
#include "platform/MemoryPages.h"
#include "tool/Output.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

void NoteSecretsNotLocked(int error) {
  // Process-wide: the limit of locked memory is the process's.
  static bool noted = false;
  if (noted) return;
  // Later calls print nothing even when their error differs, so only the first cause is shown.
  noted = true;
  UString line("NOTE: Cannot keep secrets out of swap");
  if (PlatformLockLimitReached(error)) {
    line << ": the limit of locked memory is too small (" << PlatformLockLimitName() << ")";
  } else {
    AppendSystemReason(line, error);
  }
  ErrLine(line);
}

}  // namespace kalshift::tool
