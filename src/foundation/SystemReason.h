// The operating system's reason appended to a message of ours.
#pragma once

#include "foundation/UString.h"

namespace kalshift::foundation {

// Appends ": " and the system's text for `error` ("Permission denied"),
// nothing for 0.  Returns `message`.
UString& AppendSystemReason(UString& message, int error);

}  // namespace kalshift::foundation
