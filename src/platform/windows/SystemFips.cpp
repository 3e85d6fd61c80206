#include "platform/SystemFips.h"

#include "platform/windows/WindowsApi.h"

namespace kalshift::platform {

namespace {

// The system's FIPS policy, set by the security policy "System
// cryptography: Use FIPS compliant algorithms".
constexpr const char* kFipsPolicyKey = "SYSTEM\\CurrentControlSet\\Control\\Lsa\\FipsAlgorithmPolicy";
constexpr const char* kFipsPolicyValue = "Enabled";

}  // namespace

int PlatformSystemFipsEnabled() {
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      ::RegGetValueA(HKEY_LOCAL_MACHINE, kFipsPolicyKey, kFipsPolicyValue, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS && value != 0 ? 1 : 0;
}

}  // namespace kalshift::platform
