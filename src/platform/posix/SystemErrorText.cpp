#include "platform/SystemErrorText.h"

#include <cstring>

namespace kalshift::platform {

const char* PlatformErrorText(int error) {
  thread_local char text[256];
  // The GNU strerror_r gives either its own static text or `text`.
  return ::strerror_r(error, text, sizeof text);
}

}  // namespace kalshift::platform
