/*
 * Builds the path of an output file: the input path itself without an output directory, else that
 * directory joined with the input's last component.
 */
#include "tool/OutputPath.h"

#include <string>

#include "foundation/Paths.h"

using namespace kalshift::foundation;

namespace kalshift::tool {

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void OutputPathFor(const UString& outputDir, const char* path, UString& out) {
  if (outputDir.IsEmpty()) {
    out = path;
    return;
  }
  std::string directory(outputDir.Text());
  ToNativeSeparators(directory.data());
  out = directory.c_str();
  // With '/' as separator, both "out" and "out/" give "out/b" for "a/b".
  if (directory.back() != NativeSeparator()) out << NativeSeparator();
  out << BaseName(path);
}

}  // namespace kalshift::tool
