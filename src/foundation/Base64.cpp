#include "foundation/Base64.h"

namespace kalshift::foundation {

namespace {

// 6-bit value of a Base64 character, or -1 for anything to skip.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

uint32_t DecodeBase64(const char* text, uint8_t* out) {
  if (out == nullptr) return 0;
  uint32_t written = 0;
  unsigned group[4] = {0, 0, 0, 0};
  unsigned filled = 0;
  for (const char* p = text; p != nullptr && *p != 0; ++p) {
    const int v = SextetOf(*p);
    if (v < 0) continue;
    group[filled++] = static_cast<unsigned>(v);
    if (filled == 4) {
      out[written++] = static_cast<uint8_t>(group[0] * 4 + group[1] / 16);
      out[written++] = static_cast<uint8_t>((group[1] % 16) * 16 + group[2] / 4);
      out[written++] = static_cast<uint8_t>((group[2] % 4) * 64 + group[3]);
      filled = 0;
    }
  }
  // A trailing group of two or three values carries one or two bytes; a
  // single value carries none.
  if (filled >= 2) out[written++] = static_cast<uint8_t>(group[0] * 4 + group[1] / 16);
  if (filled == 3) out[written++] = static_cast<uint8_t>((group[1] % 16) * 16 + group[2] / 4);
  out[written] = 0;
  return written;
}

}  // namespace kalshift::foundation
