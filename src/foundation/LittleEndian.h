// Integer field types stored least significant byte first, whatever the
// processor's byte order; compared as unsigned.  Their size is their storage,
// so records of them map byte for byte onto file headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename U>
class LittleEndianInt {
  static_assert(std::is_unsigned_v<U>);

 public:
  LittleEndianInt() = default;
  LittleEndianInt(U value) { Set(value); }  // NOLINT: implicit by design
  LittleEndianInt& operator=(U value) { Set(value); return *this; }

  U Get() const {
    U v = 0;
    for (size_t i = sizeof(U); i-- > 0;) v = static_cast<U>((v << 8) | bytes_[i]);
    return v;
  }
  operator U() const { return Get(); }  // NOLINT

  // Comparisons with ordinary integers of any width and signedness, in both
  // orders.  The comparison is unsigned: the other operand is converted to U,
  // or to its own unsigned type when that is wider.
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator==(const LittleEndianInt& a, I b) { return a.Get() == Other(b); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator<(const LittleEndianInt& a, I b) { return a.Get() < Other(b); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator>(const LittleEndianInt& a, I b) { return a.Get() > Other(b); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator<=(const LittleEndianInt& a, I b) { return a.Get() <= Other(b); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator>=(const LittleEndianInt& a, I b) { return a.Get() >= Other(b); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator!=(const LittleEndianInt& a, I b) { return !(a == b); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator<(I a, const LittleEndianInt& b) { return Other(a) < b.Get(); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator>(I a, const LittleEndianInt& b) { return Other(a) > b.Get(); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator<=(I a, const LittleEndianInt& b) { return Other(a) <= b.Get(); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator>=(I a, const LittleEndianInt& b) { return Other(a) >= b.Get(); }
  friend bool operator==(const LittleEndianInt& a, const LittleEndianInt& b) { return a.Get() == b.Get(); }
  friend bool operator!=(const LittleEndianInt& a, const LittleEndianInt& b) { return a.Get() != b.Get(); }
  friend bool operator<(const LittleEndianInt& a, const LittleEndianInt& b) { return a.Get() < b.Get(); }
  friend bool operator>(const LittleEndianInt& a, const LittleEndianInt& b) { return a.Get() > b.Get(); }
  friend bool operator<=(const LittleEndianInt& a, const LittleEndianInt& b) { return a.Get() <= b.Get(); }
  friend bool operator>=(const LittleEndianInt& a, const LittleEndianInt& b) { return a.Get() >= b.Get(); }

  // Arithmetic in U (wrapping); dividing by zero leaves the value unchanged.
  friend U operator+(const LittleEndianInt& a, const LittleEndianInt& b) { return static_cast<U>(a.Get() + b.Get()); }
  friend U operator-(const LittleEndianInt& a, const LittleEndianInt& b) { return static_cast<U>(a.Get() - b.Get()); }
  friend U operator*(const LittleEndianInt& a, const LittleEndianInt& b) { return static_cast<U>(a.Get() * b.Get()); }
  friend U operator/(const LittleEndianInt& a, const LittleEndianInt& b) { return Divide(a.Get(), b.Get()); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend U operator+(const LittleEndianInt& a, I b) { return static_cast<U>(a.Get() + static_cast<U>(b)); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend U operator-(const LittleEndianInt& a, I b) { return static_cast<U>(a.Get() - static_cast<U>(b)); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend U operator*(const LittleEndianInt& a, I b) { return static_cast<U>(a.Get() * static_cast<U>(b)); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend U operator/(const LittleEndianInt& a, I b) { return Divide(a.Get(), static_cast<U>(b)); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend U operator+(I a, const LittleEndianInt& b) { return static_cast<U>(static_cast<U>(a) + b.Get()); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend U operator-(I a, const LittleEndianInt& b) { return static_cast<U>(static_cast<U>(a) - b.Get()); }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend U operator*(I a, const LittleEndianInt& b) { return static_cast<U>(static_cast<U>(a) * b.Get()); }

  LittleEndianInt& operator+=(U v) { Set(static_cast<U>(Get() + v)); return *this; }
  LittleEndianInt& operator-=(U v) { Set(static_cast<U>(Get() - v)); return *this; }
  LittleEndianInt& operator*=(U v) { Set(static_cast<U>(Get() * v)); return *this; }
  LittleEndianInt& operator/=(U v) { Set(Divide(Get(), v)); return *this; }
  LittleEndianInt& operator++() { return *this += 1; }
  LittleEndianInt& operator--() { return *this -= 1; }
  LittleEndianInt operator++(int) { LittleEndianInt old = *this; *this += 1; return old; }
  LittleEndianInt operator--(int) { LittleEndianInt old = *this; *this -= 1; return old; }

  const uint8_t* Bytes() const { return bytes_; }

 private:
  template <typename I>
  static auto Other(I value) {
    if constexpr (sizeof(I) > sizeof(U)) {
      return static_cast<std::make_unsigned_t<I>>(value);
    } else {
      return static_cast<U>(value);
    }
  }
  static U Divide(U a, U b) { return b == 0 ? a : static_cast<U>(a / b); }
  void Set(U value) {
    for (size_t i = 0; i < sizeof(U); ++i) bytes_[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint8_t bytes_[sizeof(U)] = {};
};

using LittleEndian32 = LittleEndianInt<uint32_t>;
using LittleEndian64 = LittleEndianInt<uint64_t>;
static_assert(sizeof(LittleEndian32) == 4 && sizeof(LittleEndian64) == 8);

// Lenient Base64 decoder: skips every character outside the alphabet and
// writes a zero byte after the output.  Returns the number of bytes decoded.
// The caller provides room for 3/4 of the input length plus one byte.
uint32_t DecodeBase64(const char* text, uint8_t* out);
