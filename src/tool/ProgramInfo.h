// The record of the program in a run: its name as invoked, version,
// release and maker fields, the verbose flag and the console history.
#pragma once

#include "foundation/UString.h"

namespace kalshift::tool {

struct ConsoleHistory {
  static constexpr int kEntries = 255;
  foundation::UString entries[kEntries];
  int next = 0;
  int previous = -1;
};

struct ProgramInfo {
  int verbose = 0;
  foundation::UString name{"kalshift"};
  float versionNumber = 0;  // the project version of the build
  foundation::UString versionText;  // versionNumber with three decimals
  foundation::UString title{"Kalmor Shift"};
  foundation::UString releaseDate{"11/19/2026"};
  foundation::UString makerName{"The kalshift developers"};
  foundation::UString makerNotice{"Copyright (c) The kalshift developers"};
  foundation::UString noticeYears{"2023-2026"};
  foundation::UString webAddress{"https://kalshift.example.org"};
  ConsoleHistory history;
  // The directory of the parts installed with the program (PackageDirectory),
  // or empty; the crypto start-up takes its FIPS provider from there.
  foundation::UString packageDirectory;

  ProgramInfo();
};


}  // namespace kalshift::tool
