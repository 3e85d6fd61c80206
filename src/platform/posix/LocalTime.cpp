/*
 * Breaks a time down into local calendar fields in the caller's own buffer.
 */
#include <ctime>

#include "platform/SystemLocalTime.h"

namespace kalshift::platform {

bool SystemLocalTime(const std::time_t& now, std::tm* local) { return ::localtime_r(&now, local) != nullptr; }

}  // namespace kalshift::platform
