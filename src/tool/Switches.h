// Command-line switch parsing into MigrateSettings and the card settings,
// the help text and the version report.
#pragma once

// For an argument that begins with '-'.  True when the switch was accepted;
// false after an error, the help text or the version report.  An accepted
// switch has its leading '-' overwritten with NUL.
bool ParseSwitch(char* argument);
// The switch text after its leading dashes.
bool ParseLongSwitch(const char* text);
void PrintHelp();
void PrintVersion();

// Decimal reading of switch values: blanks, optional sign, digits up to the
// first other character; no digits gives 0; saturates at the int range.
int ReadSwitchNumber(const char* text);
