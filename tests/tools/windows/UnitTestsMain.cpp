// The main function of the unit tests built for Windows.  It ends the
// process at once with the tests' status, without the exit handlers: under
// wine the process otherwise stays after the last test has passed (seen with
// wine 8.0; its cause is not found yet).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
