// The console's output code page.  GetConsoleOutputCP gives 0 without a
// console; nothing is changed then.
#include "platform/ConsoleCodePage.h"
#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

Utf8Console::Utf8Console() {
  const UINT output = GetConsoleOutputCP();
  if (output != 0 && output != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) outputCodePage_ = output;
}

Utf8Console::~Utf8Console() {
  if (outputCodePage_ != 0) SetConsoleOutputCP(outputCodePage_);
}

}  // namespace kalshift::platform
