#include "platform/ConsoleCodePage.h"

namespace kalshift::platform {

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

}  // namespace kalshift::platform
