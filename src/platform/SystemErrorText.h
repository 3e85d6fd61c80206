// The system's description of an error number.
#pragma once

namespace kalshift::platform {

// "Permission denied" for EACCES and so on; never null.
const char* PlatformErrorText(int error);

}  // namespace kalshift::platform
