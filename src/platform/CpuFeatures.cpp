#include "platform/CpuFeatures.h"

namespace kalshift::platform {

bool PlatformCpuHasSha256() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace kalshift::platform
