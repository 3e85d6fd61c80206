/*
 * Writes one seed file and reports failure.
 */
#include "SeedFiles.h"

#include <cstdio>
#include <fstream>
#include <system_error>

bool WriteSeedFile(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  // Testing after close also catches errors that appear when buffered bytes are flushed.
  if (ec || !out) {
    std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
    return false;
  }
  return true;
}
