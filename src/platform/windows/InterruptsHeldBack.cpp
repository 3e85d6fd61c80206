#include "platform/InterruptsHeldBack.h"

namespace kalshift::platform {

// The console control handler runs on a thread the system starts for it.
InterruptsHeldBack::InterruptsHeldBack() = default;
InterruptsHeldBack::~InterruptsHeldBack() = default;

}  // namespace kalshift::platform
