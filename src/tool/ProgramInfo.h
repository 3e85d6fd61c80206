// The process-wide record of the program: its name as invoked, version,
// release and maker fields, the verbose flag and the console history.
#pragma once

#include "foundation/UString.h"

struct ConsoleHistory {
  static constexpr int kEntries = 255;
  UString entries[kEntries];
  int next = 0;
  int previous = -1;
};

struct ProgramInfo {
  int verbose = 0;
  UString name{"kalshift"};
  float versionNumber = 0;  // the project version of the build
  UString versionText;       // versionNumber with three decimals
  UString title{"Kalmor Shift"};
  UString releaseDate{"11/19/2026"};
  UString makerName{"The kalshift developers"};
  UString makerNotice{"Copyright (c) The kalshift developers"};
  UString noticeYears{"2023-2026"};
  UString webAddress{"https://kalshift.example.org"};
  ConsoleHistory history;

  ProgramInfo();
};

ProgramInfo& Program();
