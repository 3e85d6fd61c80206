/*
 * Converts between bytes and Base64 text, three bytes to four characters. Decoding tolerates
 * foreign characters and missing padding, while encoding always pads.
 */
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
  // A null text counts as empty, yet the closing zero byte is still written, so `out` needs room
  // for it.
  for (const char* p = text; p != nullptr && *p != 0; ++p) {
    const int v = SextetOf(*p);
    // Padding is skipped like any other foreign character and does not end the decoding.
    if (v < 0) continue;
    group[filled++] = static_cast<unsigned>(v);
    if (filled == 4) {
      // "TWFu" has the values 19, 22, 5 and 46, giving 19*4+1 = 77, 6*16+1 = 97 and 1*64+46 = 110,
      // which is "Man".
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

std::string EncodeBase64(const void* bytes, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = static_cast<const uint8_t*>(bytes);
  std::string text;
  // Rounds up to whole groups: 4 bytes need 6/3*4 = 8 characters.
  text.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    // Absent bytes count as zero bits: the single byte 77 gives the indices 19 and 16 and then two
    // pads, "TQ==".
    const uint32_t group = (uint32_t{in[i]} << 16) | (left > 1 ? uint32_t{in[i + 1]} << 8 : 0) | (left > 2 ? in[i + 2] : 0);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace kalshift::foundation
