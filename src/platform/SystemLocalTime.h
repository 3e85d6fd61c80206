// The system's half of LocalTime.h, used by LocalTime.cpp alone:
// posix/LocalTime.cpp and windows/LocalTime.cpp define it with the system
// call only.
#pragma once

#include <ctime>

namespace kalshift::platform {

// `now` as local time in *local: false when it cannot be converted.
[[nodiscard]] bool SystemLocalTime(const std::time_t& now, std::tm* local);

}  // namespace kalshift::platform
