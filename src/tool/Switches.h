// Command-line switch parsing into MigrateSettings and the card settings.
#pragma once

namespace kalshift::tool {

// For an argument that begins with '-': one-letter switches after a single
// dash, named switches (with an optional "=value") after two or more.  True
// when the switch was accepted; false after an error, the help text or the
// version report.  An accepted switch has its leading '-' overwritten with
// NUL.
[[nodiscard]] bool ParseSwitch(char* argument);

}  // namespace kalshift::tool
