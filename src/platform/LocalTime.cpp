// The portable half of LocalTime.h; the system converts the clock's time
// (SystemLocalTime of SystemLocalTime.h).
#include "platform/LocalTime.h"

#include <ctime>

#include "platform/SystemLocalTime.h"

namespace kalshift::platform {

uint32_t PlatformFormatLocalTime(const char* format, char* out, uint32_t size) {
  if (format == nullptr || out == nullptr || size == 0) return 0;
  out[0] = '\0';
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return 0;
  std::tm local{};
  if (!SystemLocalTime(now, &local)) return 0;
  const size_t n = std::strftime(out, size, format, &local);
  if (n == 0) out[0] = '\0';
  return static_cast<uint32_t>(n);
}

}  // namespace kalshift::platform
