// Support shared by the fuzz targets.
//
// Each target defines LLVMFuzzerTestOneInput.  The same source builds two
// ways: with libFuzzer (the fuzz build, Clang) and with ReplayMain.cpp,
// which feeds it every file of the given directories once (a ctest test of
// the normal and sanitizer builds, so that every corpus file and every input
// that once found a fault is run again on each test run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalshift::fuzz {

// Starts the program's cryptography once per process (default provider,
// FIPS off), like the tool does at start; aborts when it cannot.
void StartCryptoOnce();

// A file of this process's own scratch directory (tmpfs when there is one),
// rewritten with the bytes of each input: the parsers under test read files
// through the platform layer as they do in a conversion.
class FuzzInputFile {
 public:
  explicit FuzzInputFile(const char* name);
  // Replaces the file's content with `size` bytes at `data`; its path.
  const char* Write(const uint8_t* data, size_t size);
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The scratch directory of this process, made on first use and removed at
// exit with everything in it.
const std::string& ScratchDirectory();

}  // namespace kalshift::fuzz
