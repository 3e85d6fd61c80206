// Test data as bytes: reproducible patterns, conversions between the byte
// containers the tests use, and hexadecimal input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// `count` pseudo-random bytes (xorshift), the same for the same seed and
// different for different seeds.  Over a couple of thousand bytes every
// byte value occurs, zero bytes and line ends included, and the sequence
// has no short period, so a block copied to the wrong place or twice shows.
std::string Pattern(size_t count, uint32_t seed = 1);
// The same bytes as Pattern.
Bytes PatternBytes(size_t count, uint32_t seed = 1);

Bytes ToBytes(const std::string& s);
std::string ToString(const Bytes& b);

// The bytes written as hexadecimal digits in `hex` (two digits a byte).
Bytes FromHex(const std::string& hex);
