// Environment variables on Windows, read in their wide form and given out as
// UTF-8, so that a value (a path, say) outside the ANSI code page arrives
// whole.  The UTF-8 texts are kept for the life of the process, one per
// name, and replaced when a later read finds another value.
#include "platform/Environment.h"
#include "platform/windows/WindowsApi.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/windows/WindowsPaths.h"

namespace kalshift::platform {

namespace {

struct Utf8Environment {
  std::mutex lock;
  std::map<std::string, std::string> values;
};

Utf8Environment& Kept() {
  static Utf8Environment& kept = *new Utf8Environment;  // never destroyed: pointers may outlive main
  return kept;
}

}  // namespace

const char* PlatformGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  std::wstring wideName;
  if (WideFromUtf8(name, &wideName) != 0) return nullptr;
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.assign(n, L'\0');  // the size needed, terminator included
  }
  std::string utf8;
  if (Utf8FromWide(value.c_str(), value.size(), &utf8) != 0) return nullptr;
  Utf8Environment& kept = Kept();
  const std::lock_guard<std::mutex> guard(kept.lock);
  std::string& slot = kept.values[name];
  if (slot != utf8) slot = utf8;
  return slot.c_str();
}

}  // namespace kalshift::platform
