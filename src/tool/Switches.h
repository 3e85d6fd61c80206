// Command-line switch parsing into MigrateSettings and the card settings.
#pragma once

// For an argument that begins with '-'.  True when the switch was accepted;
// false after an error, the help text or the version report.  An accepted
// switch has its leading '-' overwritten with NUL.
bool ParseSwitch(char* argument);
// The switch text after its leading dashes.
bool ParseLongSwitch(const char* text);

// Decimal reading of switch values: blanks, optional sign, digits up to the
// first other character; no digits gives 0; saturates at the int range.
int ReadSwitchNumber(const char* text);
