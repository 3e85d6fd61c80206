// The system's own words for an error number, for messages that name why
// the operating system refused something.
#pragma once

namespace kalshift::platform {

// "Permission denied", "No space left on device", ...; valid until the next
// call on the same thread.
[[nodiscard]] const char* PlatformErrorText(int error);

}  // namespace kalshift::platform
