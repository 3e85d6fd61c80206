#include "platform/ConsoleCodePage.h"

namespace kalshift::platform {

// The terminal takes the bytes as they are: no code page is changed, and
// the fields that would remember them stay 0.
Utf8Console::Utf8Console() {
  (void)outputCodePage_;
  (void)inputCodePage_;
}

Utf8Console::~Utf8Console() = default;

}  // namespace kalshift::platform
