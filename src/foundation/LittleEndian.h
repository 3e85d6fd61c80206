// Integer field types stored least significant byte first, whatever the
// processor's byte order.  Their size is their storage and they have no
// alignment of their own, so records of them map byte for byte onto file
// headers and can be copied to and from the file bytes directly.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kalshift::foundation {

template <typename U>
class LittleEndianInt {
  static_assert(std::is_unsigned_v<U>);

 public:
  LittleEndianInt() = default;
  LittleEndianInt(U value) { Set(value); }  // NOLINT: implicit by design
  LittleEndianInt& operator=(U value) {
    Set(value);
    return *this;
  }

  U Get() const {
    U v = 0;
    for (size_t i = sizeof(U); i-- > 0;) v = static_cast<U>((v << 8) | bytes_[i]);
    return v;
  }
  operator U() const { return Get(); }  // NOLINT: reads like the integer it holds

  // Against an ordinary integer of any width and signedness (either order;
  // != and the ordering operators follow), the stored value and the integer
  // are compared as unsigned: a field holding 5 is less than -1.  The other
  // operand is converted to U, or to its own unsigned type when that is
  // wider, so that a wider value is never cut to fit.
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend bool operator==(const LittleEndianInt& a, I b) {
    return a.Get() == AsUnsigned(b);
  }
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I>>>
  friend std::strong_ordering operator<=>(const LittleEndianInt& a, I b) {
    return a.Get() <=> AsUnsigned(b);
  }

 private:
  template <typename I>
  static auto AsUnsigned(I b) {
    if constexpr (sizeof(I) > sizeof(U)) {
      return static_cast<std::make_unsigned_t<I>>(b);
    } else {
      return static_cast<U>(b);
    }
  }
  void Set(U value) {
    for (size_t i = 0; i < sizeof(U); ++i) bytes_[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  uint8_t bytes_[sizeof(U)] = {};
};

using LittleEndian32 = LittleEndianInt<uint32_t>;
using LittleEndian64 = LittleEndianInt<uint64_t>;
static_assert(sizeof(LittleEndian32) == 4 && sizeof(LittleEndian64) == 8);

}  // namespace kalshift::foundation
