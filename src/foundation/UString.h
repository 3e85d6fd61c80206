// Strings of the foundation library: UStringB holds the storage and every
// operation, UString (8-bit) and UStringw (16-bit) pick the character width.
// A string never hands out a null text, and Clear(true) wipes the whole
// allocation so that secrets can be removed without losing the buffer.
#pragma once

#include <cstdint>
#include <ostream>
#include <type_traits>

class UStringB;
using UStringManipulator = UStringB& (*)(UStringB&);

class UStringB {
 public:
  virtual ~UStringB();
  virtual int IsWide() const = 0;

  // Format fields for appended numbers and characters.
  uint8_t numberFormat = 0;  // 0 decimal, 1 "%X", 2 "%o"
  int8_t precision = 1;
  int8_t width = 0;
  uint8_t fill = ' ';

  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  bool IsEmpty() const { return buffer_ == nullptr || length_ == 0; }

  // Resets the format fields and the length; with wipe, zeroes all
  // capacity bytes.  The allocation is kept.
  void Clear(bool wipe);

 protected:
  UStringB() = default;
  UStringB(const UStringB&) = delete;
  UStringB& operator=(const UStringB&) = delete;

  uint32_t CharWidth() const { return IsWide() ? 2u : 1u; }
  // Makes room for at least `chars` characters (plus terminator); keeps the
  // content when `keep` is set.  0 on allocation failure.
  int Reserve(uint32_t chars, bool keep);
  void Terminate();
  void CopyFormat(const UStringB& other);
  void ResetFormat();
  // Wipes and frees the buffer; all counts become 0.
  void ReleaseBuffer();
  // Takes over the buffer of `other`, which is left without one.
  void StealBuffer(UStringB& other);

  // Character-width independent editing; `src` holds `chars` characters of
  // this string's width and may point into this string's own buffer.
  int AssignChars(const void* src, uint32_t chars);
  uint32_t InsertChars(uint32_t position, const void* src, uint32_t chars);
  uint32_t EraseChars(uint32_t position, uint32_t count);
  // Appends `width` - `digits` copies of `fill` (when positive), then the
  // narrow characters of `text`.
  uint32_t AppendPadded(const char* text, uint32_t count);

  uint32_t capacity_ = 0;  // bytes of content, not counting the terminator
  uint32_t length_ = 0;    // characters in use
  uint8_t* buffer_ = nullptr;
};

class UString final : public UStringB {
 public:
  UString() = default;
  UString(const char* text, uint32_t count = 0);
  UString(const UString& other);
  UString(UString&& other) noexcept;
  ~UString() override = default;
  UString& operator=(const UString& other);
  UString& operator=(UString&& other) noexcept;
  UString& operator=(const char* text);

  int IsWide() const override { return 0; }

  const char* Text() const;
  const char* TextAt(uint32_t position) const;

  int Assign(const char* text, uint32_t count = 0);
  uint32_t Append(const char* text, uint32_t count = 0);
  uint32_t Append(const UString& other, uint32_t count = 0);
  uint32_t InsertAt(uint32_t position, const char* text, uint32_t count);
  uint32_t EraseAt(uint32_t position, uint32_t count);
  // Index of the first occurrence at or after start, or 0xFFFFFFFF.
  uint32_t Find(const char* text, uint32_t patternLength = 0, uint32_t start = 0) const;
  bool ChopFrom(const char* text);
  bool ChopThrough(const char* text);
  uint32_t TrimLeft(char c);
  uint32_t TrimRight(char c);
  int ToUpper();
  int ToLower();
  int32_t ToInt() const;
  int Compare(const char* text) const;
  int Compare(const UString& other) const;
  int CompareNoCase(const char* text) const;
  int CompareNoCase(const UString& other) const;
  bool operator==(const char* text) const { return Compare(text) == 0; }
  bool operator!=(const char* text) const { return Compare(text) != 0; }
  bool operator==(const UString& other) const { return Compare(other) == 0; }
  bool operator!=(const UString& other) const { return Compare(other) != 0; }

  UString& operator<<(const char* text);
  UString& operator<<(const UString& other);
  UString& operator<<(char c);
  UString& operator<<(uint32_t value);
  UString& operator<<(int32_t value) { return *this << static_cast<uint32_t>(value); }
  // 64-bit values: unsigned, or signed in decimal ("%X" and "%o" write the
  // two's-complement bits), padded like the 32-bit ones.
  UString& operator<<(uint64_t value);
  UString& operator<<(int64_t value);
  // Remaining integer types: up to 32 bits they are written like the 32-bit
  // overloads (as unsigned), wider ones like the 64-bit overloads.
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  UString& operator<<(I value) {
    if constexpr (sizeof(I) <= 4) {
      return *this << static_cast<uint32_t>(value);
    } else if constexpr (std::is_signed_v<I>) {
      return *this << static_cast<int64_t>(value);
    } else {
      return *this << static_cast<uint64_t>(value);
    }
  }
  // "%.*f" with `precision` digits (a negative precision counts as 0).
  UString& operator<<(double value);
  UString& operator<<(UStringManipulator manipulator);
};

class UStringw final : public UStringB {
 public:
  UStringw() = default;
  UStringw(const char16_t* text, uint32_t count = 0);
  UStringw(const UStringw& other);
  ~UStringw() override = default;
  UStringw& operator=(const UStringw& other);
  UStringw& operator=(const char16_t* text);

  int IsWide() const override { return 1; }

  const char16_t* Text() const;
  int Assign(const char16_t* text, uint32_t count = 0);
  int Assign(const char* narrow, uint32_t count = 0);  // sign-extends each byte
  uint32_t Append(const char16_t* text, uint32_t count = 0);
  uint32_t Append(const char* narrow, uint32_t count = 0);
  int Compare(const char16_t* text) const;
  int CompareNoCase(const char16_t* text) const;
};

// Manipulator: Clear(false), so that `error << clear << "text"` replaces.
UStringB& clear(UStringB& s);

std::ostream& operator<<(std::ostream& out, const UString& s);
