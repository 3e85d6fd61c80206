#include "platform/ConsoleCodePage.h"
#include "platform/ProcessHardening.h"
#include "platform/ProgramArguments.h"
#include "tool/RunLoop.h"

int main(int argc, char** argv) {
  // Before anything else: no secret read later can reach a core file or
  // another process of the user.
  kalshift::platform::PlatformHardenProcess();
  const kalshift::platform::Utf8Console console;
  const kalshift::platform::ProgramArguments arguments(argc, argv);
  return kalshift::tool::RunKalshift(arguments.Count(), arguments.Values());
}
