#include "tool/ProgramInfo.h"

#include <cstdio>
#include <cstdlib>

namespace kalshift::tool {

// KALSHIFT_VERSION is the CMake project version, for instance "2026.11".
// The report has always shown the version as a number with three decimals.
ProgramInfo::ProgramInfo() : versionNumber(std::strtof(KALSHIFT_VERSION, nullptr)) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(versionNumber));
  versionText = text;
}

}  // namespace kalshift::tool
