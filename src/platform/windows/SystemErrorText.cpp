// The run-time library's words for an errno value on Windows (every error
// of the Windows layer is an errno value, see WindowsErrors.h).
#include "platform/SystemErrorText.h"
#include "platform/windows/WindowsApi.h"

#include <cstring>

namespace kalshift::platform {

const char* PlatformErrorText(int error) {
  thread_local char text[256];
  // strerror_s copies the text into our buffer; an unknown value gives
  // "Unknown error".
  if (::strerror_s(text, sizeof text, error) != 0) {
    std::strncpy(text, "Unknown error", sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  return text;
}

}  // namespace kalshift::platform
