// The directory of the parts installed with the program: `lib/kalshift`
// beside the `bin` directory that holds the executable, as `cmake --install`
// and the Debian package lay it out (the private OpenSSL libraries, the FIPS
// provider module and, once `openssl fipsinstall` ran on the machine, its
// fipsmodule.cnf).  Found from where the executable is, so that a moved
// installation still finds its own parts.
#pragma once

#include <string>

#include "foundation/UString.h"

namespace kalshift::tool {

// The package directory of the executable at `executablePath`, or empty when
// there is none: no such directory, or none holding the FIPS provider module
// (fips.so; fips.dll on Windows), as for a program run from its build tree.
foundation::UString PackageDirectory(const std::string& executablePath);

}  // namespace kalshift::tool
