#include "platform/LocalTime.h"
#include "platform/windows/WindowsApi.h"

#include <ctime>

namespace kalshift::platform {

uint32_t PlatformFormatLocalTime(const char* format, char* out, uint32_t size) {
  if (format == nullptr || out == nullptr || size == 0) return 0;
  out[0] = '\0';
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return 0;
  std::tm local{};
  // The run-time library's localtime_s takes its arguments the other way
  // round from C11's and returns an error number.
  if (::localtime_s(&local, &now) != 0) return 0;
  const size_t n = std::strftime(out, size, format, &local);
  if (n == 0) out[0] = '\0';
  return static_cast<uint32_t>(n);
}

}  // namespace kalshift::platform
