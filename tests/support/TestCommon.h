// Small helpers shared by the tests: byte views of strings, UString and
// ByteBuffer as std::string, and a fixture for tests that need the program's crypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"

// The bytes of `s` as the uint8_t pointers the library takes.
inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline uint8_t* U8(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }
// A length as the library's uint32_t lengths.
inline uint32_t U32(size_t n) { return static_cast<uint32_t>(n); }

// All of `s`, zero bytes included.
std::string StdString(const kalshift::foundation::UString& s);
std::string StdString(const kalshift::foundation::ByteBuffer& b);
// The `length` bytes at `bytes`.
std::string StdString(const uint8_t* bytes, size_t length);

// Tests that need the program's crypto (non-FIPS), started for each test
// and stopped after it.
class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};
