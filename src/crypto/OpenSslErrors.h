// Turning OpenSSL's error queue into message text.
#pragma once

#include "foundation/UString.h"

namespace kalshift::crypto {

// Takes every entry from OpenSSL's error queue of this thread.  The first 8
// are appended to `error`, each on a line of its own as "\n  " + OpenSSL's
// text for the entry, followed by " (" + the entry's data text + ")" when
// it carries one; later entries are dropped.  The queue is empty afterwards.
void AppendOpenSslErrors(foundation::UString& error);

}  // namespace kalshift::crypto
