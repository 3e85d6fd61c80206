/*
 * Puts the shared password and key derivation switch into conversion runs, so that tests pass only
 * what differs.
 */
#include "ConversionTest.h"

#include <utility>

#include "OldFileFixtures.h"

ProcessResult RunConversion(const std::string& program, const std::string& directory, std::vector<std::string> args,
                            ProcessOptions options) {
  // `args` is a copy, so the caller's list keeps its content.
  args.insert(args.begin(), "--new-iter=1000");
  return RunProgramIn(program, directory, args, std::move(options));
}

std::string ConversionTest::MakeOld(const std::string& name, const std::string& plain,
                                    V1WriteOptions options) const {
  return WriteOldFileIn(dir, name, plain, std::move(options), kPassword);
}

ProcessResult ConversionTest::Run(std::vector<std::string> args, ProcessOptions options) const {
  // `tool` is read at each call, so a test can replace it between runs.
  return RunConversion(tool, dir.path(), std::move(args), std::move(options));
}
