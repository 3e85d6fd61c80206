#include "platform/windows/WindowsApi.h"

#include <ctime>

#include "platform/SystemLocalTime.h"

namespace kalshift::platform {

bool SystemLocalTime(const std::time_t& now, std::tm* local) {
  // The run-time library's localtime_s takes its arguments the other way
  // round from C11's and returns an error number.
  return ::localtime_s(local, &now) == 0;
}

}  // namespace kalshift::platform
