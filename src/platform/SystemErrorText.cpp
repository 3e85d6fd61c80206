#include "platform/SystemErrorText.h"

#include <cstring>

namespace kalshift::platform {

const char* PlatformErrorText(int error) {
  // The GNU strerror_r returns the text, in `buffer` or a static string.
  static thread_local char buffer[128];
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? text : "Unknown error";
}

}  // namespace kalshift::platform
