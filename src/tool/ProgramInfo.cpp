#include "tool/ProgramInfo.h"

#include <cstdio>

ProgramInfo::ProgramInfo() {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(versionNumber));
  versionText = text;
}

ProgramInfo& Program() {
  static ProgramInfo info;
  return info;
}
