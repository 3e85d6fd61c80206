/*
 * Works out the package directory from the text of the executable's path, then confirms it with
 * one probe: the FIPS module under it must open for reading. Failing at either step gives an empty
 * string.
 */
#include "tool/PackageDirectory.h"

#include "platform/PathSeparator.h"
#include "platform/PlatformFileProbe.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::tool {

namespace {

#ifdef _WIN32
constexpr const char* kFipsModule = "fips.dll";
#else
constexpr const char* kFipsModule = "fips.so";
#endif

// `path` without its last component and the separators before it; false
// when nothing would be left of it.
bool DropLastComponent(std::string& path) {
  size_t end = path.size();
  while (end > 0 && !IsPlatformSeparator(path[end - 1])) --end;
  while (end > 0 && IsPlatformSeparator(path[end - 1])) --end;
  if (end == 0) return false;
  path.resize(end);
  return true;
}

}  // namespace

UString PackageDirectory(const std::string& executablePath) {
  std::string prefix = executablePath;
  // The first drop removes the file name, the second its directory: /opt/k/bin/kalshift becomes
  // /opt/k/bin, then /opt/k. For /bin/kalshift nothing is left after the second.
  if (!DropLastComponent(prefix) || !DropLastComponent(prefix)) return UString();
  UString directory;
  directory << prefix.c_str() << kPlatformSeparator << "lib" << kPlatformSeparator << "kalshift";
  UString module;
  module << directory << kPlatformSeparator << kFipsModule;
  if (!PlatformCanOpenForReading(module.Text())) return UString();
  return directory;
}

}  // namespace kalshift::tool
