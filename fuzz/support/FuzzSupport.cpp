/*
 * Gives the fuzz targets their process-wide state: cryptography that is started once, and one
 * temporary directory that holds the input files. Both rest on function-local statics, so the
 * first call does the work and later calls reuse its result. A start-up or write that fails aborts
 * the process, so no target goes on with a truncated input file.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "crypto/CryptoStartup.h"
#include "foundation/UString.h"

namespace kalshift::fuzz {

void StartCryptoOnce() {
  static const bool started = [] {
    foundation::UString error;
    if (!crypto::StartCrypto(crypto::kFipsOff, {}, error)) {
      std::fprintf(stderr, "crypto start-up failed: %s\n", error.Text());
      std::abort();
    }
    return true;
  }();
  (void)started;
}

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string pattern = (base / "kalshift-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern names the real directory only after
    // this call.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& ScratchDirectory() {
  static Scratch scratch;
  return scratch.path;
}

FuzzInputFile::FuzzInputFile(const char* name) : path_(ScratchDirectory() + "/" + name) {}

const char* FuzzInputFile::Write(const uint8_t* data, size_t size) {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the buffered bytes, so the test after it also catches a write that fails this
  // late.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path_.c_str());
    std::abort();
  }
  return path_.c_str();
}

}  // namespace kalshift::fuzz
