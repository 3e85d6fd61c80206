#include "platform/ProcessHardening.h"
#include "tool/RunLoop.h"

int main(int argc, char** argv) {
  // Before anything else: no secret read later can reach a core file or
  // another process of the user.
  kalshift::platform::PlatformHardenProcess();
  return kalshift::tool::RunKalshift(argc, argv);
}
