#include "platform/SystemFips.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library may have defined it already
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

#include "platform/PlatformReadFileHead.h"

namespace kalshift::platform {

namespace {

// The system's FIPS policy, set by the security policy "System
// cryptography: Use FIPS compliant algorithms".
constexpr const char* kFipsPolicyKey = "SYSTEM\\CurrentControlSet\\Control\\Lsa\\FipsAlgorithmPolicy";
constexpr const char* kFipsPolicyValue = "Enabled";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int PlatformFipsSwitchFileEnabled(const char* path) {
  char text[16];
  int64_t n = PlatformReadFileHead(path, text, sizeof text);
  if (n < 1 || text[0] != '1') return 0;
  for (int64_t i = 1; i < n; ++i) {
    if (!IsBlank(text[i])) return 0;
  }
  return 1;
}

int PlatformSystemFipsEnabled() {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      ::RegGetValueA(HKEY_LOCAL_MACHINE, kFipsPolicyKey, kFipsPolicyValue, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS && value != 0 ? 1 : 0;
}

}  // namespace kalshift::platform
