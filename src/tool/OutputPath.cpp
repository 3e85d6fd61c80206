#include "tool/OutputPath.h"

#include <string>

#include "foundation/Paths.h"
#include "tool/MigrateSettings.h"

using namespace kalshift::foundation;

namespace kalshift::tool {

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void OutputPathFor(const char* path, UString& out) {
  const MigrateSettings& s = Settings();
  if (s.outputDir.IsEmpty()) {
    out = path;
    return;
  }
  std::string directory(s.outputDir.Text());
  ToNativeSeparators(directory.data());
  out = directory.c_str();
  if (directory.back() != NativeSeparator()) out << NativeSeparator();
  out << BaseName(path);
}

}  // namespace kalshift::tool
