// A fixed-size byte array on the stack that is wiped when it goes out of
// scope, for plain data and key material that a function holds briefly.
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/crypto.h>

template <size_t N>
struct V1WipedBytes {
  uint8_t bytes[N];

  V1WipedBytes() = default;
  V1WipedBytes(const V1WipedBytes&) = delete;
  V1WipedBytes& operator=(const V1WipedBytes&) = delete;
  ~V1WipedBytes() { Wipe(); }

  static constexpr uint32_t Size() { return static_cast<uint32_t>(N); }
  uint8_t* Data() { return bytes; }
  void Wipe() { OPENSSL_cleanse(bytes, N); }
};
