// The programs the end-to-end tests run.  By default those of this build;
// with KALSHIFT_TEST_WINDOWS_BUILD=<directory> those of the Windows build in
// that directory (kalshift.exe, kalshift_faults.exe and the test card
// modules as DLLs), each started under wine (KALSHIFT_TEST_WINE, default
// /usr/bin/wine).  RunProgram gives a Windows program's output with its
// '\' path separators turned into '/', so that the same expected texts
// hold for both.  Tests that check what only one system does ask
// TestingWindowsBuild() and say why they skip.
#pragma once

#include <string>
#include <vector>

bool TestingWindowsBuild();

// The kalshift program and the fault-plan variant of it.
std::string ToolPath();
std::string FaultsToolPath();
// The test PKCS#11 module, and a library that is not one.
std::string TestCardModulePath();
std::string NotPkcs11ModulePath();
// The Windows build's helper program (tests/tools/windows): a lock held by
// a Windows process, descriptors beyond the standard three.  Empty when
// the Linux build is under test.
std::string WindowsHelperPath();
// The source tree of this build.
std::string SourceDirectory();

// What to execute for `program` with `args`: the program itself, or for a
// Windows program wine followed by the program.  The first element is the
// file to execute.
std::vector<std::string> CommandFor(const std::string& program, const std::vector<std::string>& args);
// Arguments of /bin/sh that run `script` with the kalshift program as $0
// (and wine's further words as the first positional parameters), for a
// script that ends in exec "$0" "$@"; the tool's own arguments go after.
std::vector<std::string> ShellArgsWithTool(const std::string& script);
// The shell words that start the kalshift program (for a command line
// given to a shell), quoted.
std::string ToolShellCommand();

// The skip reason of a test that the Windows build cannot run, with the
// system's reason.
#define KALSHIFT_SKIP_ON_WINDOWS(why)                 \
  do {                                                \
    if (TestingWindowsBuild()) GTEST_SKIP() << (why); \
  } while (0)
