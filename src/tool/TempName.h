// Names of the conversion's temporary files.
#pragma once

#include "foundation/UString.h"

// output path + ".kalshift_" + 16 lower-case hexadecimal digits + ".tmp".
UString TempNameFor(const char* outputPath);
