// Command-line switch parsing into MigrateSettings and the card settings.
#pragma once

#include "smart_card/CardSettings.h"
#include "tool/MigrateSettings.h"
#include "tool/ProgramInfo.h"

namespace kalshift::tool {

// What the switches set: the parts of a run's context they fill.
struct SwitchTarget {
  MigrateSettings& settings;
  smart_card::CardSettings& card;
  ProgramInfo& program;
};

// For an argument that begins with '-': one-letter switches after a single
// dash, named switches (with an optional "=value") after two or more.  True
// when the switch was accepted; false after an error, the help text or the
// version report.  An accepted switch has its leading '-' overwritten with
// NUL.
[[nodiscard]] bool ParseSwitch(char* argument, SwitchTarget target);

}  // namespace kalshift::tool
