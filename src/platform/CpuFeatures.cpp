#include "platform/CpuFeatures.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace kalshift::platform {

bool PlatformCpuHasSha256() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Read from CPUID directly: SSSE3 and SSE4.1 in leaf 1 (ECX bits 9 and
  // 19), the SHA extensions in leaf 7 (EBX bit 29).  Both GCC and Clang
  // build this; not every compiler's __builtin_cpu_supports knows "sha".
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx >> 9) & 1u;
    const bool sse41 = (ecx >> 19) & 1u;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx >> 29) & 1u;
    return ssse3 && sse41 && sha;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace kalshift::platform
