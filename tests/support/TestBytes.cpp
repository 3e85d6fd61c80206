/*
 * Makes repeatable test data and converts between strings, byte vectors and hex.
 */
#include "TestBytes.h"

std::string Pattern(size_t count, uint32_t seed) {
  std::string out(count, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  if (x == 0) x = 1;  // the one seed that would give only zero bytes
  for (size_t i = 0; i < count; ++i) {
    // These xorshift steps never turn a nonzero state into zero.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

Bytes PatternBytes(size_t count, uint32_t seed) { return ToBytes(Pattern(count, seed)); }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes FromHex(const std::string& hex) {
  Bytes out;
  // Takes digits in pairs, dropping an odd last one: "0aff1" gives 0a ff.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
