// The entry being typed that an interruption wipes (RegisterSecretWipe in
// InterruptCleanup.h): kept here once for the interrupt handlers of both
// systems.
#pragma once

namespace kalshift::platform {

// Wipes the registered area, if there is one.  Safe in a signal handler
// and in a console control handler: no library call, no allocation.
void WipeRegisteredSecret();

}  // namespace kalshift::platform
