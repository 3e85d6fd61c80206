// Conversion runs of the kalshift program in a test directory: the password
// of the old files, the run with the switch every conversion test gives it,
// and a fixture that holds the directory.
#pragma once

#include <string>
#include <vector>

#include "CryptoStartedTest.h"
#include "Process.h"
#include "TempDir.h"
#include "V1TestWriter.h"

// The password of the old files that the conversion tests write, and of the
// pw.txt files they give the runs.
inline constexpr char kPassword[] = "correct horse";

// `program` (the kalshift program or a copy of it) with --new-iter=1000, a
// quick key derivation for the new files, before `args`, run in `directory`
// unless `options` name another working directory.
ProcessResult RunConversion(const std::string& program, const std::string& directory, std::vector<std::string> args,
                            ProcessOptions options = {});

// A test of conversion runs in a directory of its own, with crypto started
// for the suite (the old files are written with it).
class ConversionTest : public CryptoStartedTest {
 protected:
  // An old file `name` (WriteOldFileIn) under the directory holding `plain`,
  // protected by kPassword unless `options` name another secret.
  std::string MakeOld(const std::string& name, const std::string& plain, V1WriteOptions options = {}) const;
  // RunConversion of `tool` in the directory.
  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) const;

  TempDir dir;
  // The program that Run starts: the one under test, unless a test puts a
  // copy that another user can start in its place.
  std::string tool = ToolPath();
};
