/*
 * Looks up an environment variable, reporting a null or empty name as unset.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace kalshift::platform {

const char* PlatformGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return std::getenv(name);
}

}  // namespace kalshift::platform
