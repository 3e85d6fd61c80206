// The system's half of PlatformFileProbe.h, used by PlatformFileProbe.cpp
// alone: posix/PlatformFileProbe.cpp and windows/PlatformFileProbe.cpp
// define it with the system calls only, after PlatformFileProbe.cpp has
// checked the path and asked the fault seam.
#pragma once

namespace kalshift::platform {

// Opens `path` for reading and closes it again: false with errno set when
// it cannot be opened.
[[nodiscard]] bool SystemCanOpenForReading(const char* path);

}  // namespace kalshift::platform
