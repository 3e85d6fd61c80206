// The system's FIPS switch file: only the digit 1, optionally followed by
// white space, turns it on; a missing file leaves it off.

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/SystemFips.h"

using namespace kalshift::platform;

namespace {

TEST(SystemFipsSwitch, OnlyTheDigitOneTurnsItOn) {
  struct Case {
    std::optional<std::string> content;  // nullopt: no file
    int expected;
  };
  const std::vector<Case> cases = {
      {"1\n", 1}, {"1", 1}, {"1 \n", 1}, {"0\n", 0}, {"", 0}, {"10\n", 0}, {" 1\n", 0}, {"1x", 0}, {std::nullopt, 0},
  };
  TempDir dir;
  for (const Case& t : cases) {
    std::string path = dir / "fips_enabled";
    ::unlink(path.c_str());
    if (t.content) dir.Write("fips_enabled", *t.content);
    EXPECT_EQ(PlatformFipsSwitchFileEnabled(path.c_str()), t.expected)
        << "content [" << t.content.value_or("(no file)") << "]";
  }
}

}  // namespace
