/*
 * Reads the head of a switch file and answers 1 when it holds '1' followed only by blanks, else 0.
 */
#include "platform/SystemFips.h"

#include <cstdint>

#include "platform/PlatformReadFileHead.h"

namespace kalshift::platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int PlatformFipsSwitchFileEnabled(const char* path) {
  char text[16];
  int64_t n = PlatformReadFileHead(path, text, sizeof text);
  if (n < 1 || text[0] != '1') return 0;
  // "1\n" passes, "10" does not.
  for (int64_t i = 1; i < n; ++i) {
    if (!IsBlank(text[i])) return 0;
  }
  return 1;
}

}  // namespace kalshift::platform
