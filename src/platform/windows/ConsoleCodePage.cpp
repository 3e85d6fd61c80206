// The console's code pages.  GetConsoleOutputCP and GetConsoleCP give 0
// without a console; nothing is changed then.
#include "platform/ConsoleCodePage.h"
#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

Utf8Console::Utf8Console() {
  const UINT output = GetConsoleOutputCP();
  if (output != 0 && output != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) outputCodePage_ = output;
  const UINT input = GetConsoleCP();
  if (input != 0 && input != CP_UTF8 && SetConsoleCP(CP_UTF8)) inputCodePage_ = input;
}

Utf8Console::~Utf8Console() {
  if (outputCodePage_ != 0) SetConsoleOutputCP(outputCodePage_);
  if (inputCodePage_ != 0) SetConsoleCP(inputCodePage_);
}

}  // namespace kalshift::platform
