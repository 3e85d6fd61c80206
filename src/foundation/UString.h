// The string of the foundation library: 8-bit characters in one heap buffer.
// A string never hands out a null text, and Clear(true) wipes the whole
// allocation, so that a secret can be removed without losing the buffer.
// Every buffer is wiped before it is freed or replaced.  A string made with
// kLockedStorage keeps its characters on locked pages (LockedMemory.h), as
// every string that holds a secret for a while should; like a locked
// ByteBuffer it stays locked, and a string that takes over or copies a
// locked one becomes locked.
#pragma once

#include <cstdint>
#include <type_traits>

#include "foundation/LockedMemory.h"

namespace kalshift::foundation {

class UString;
using UStringManipulator = UString& (*)(UString&);

class UString {
 public:
  UString() = default;
  explicit UString(LockedStorage) : locked_(true) {}
  UString(const char* text, uint32_t count = 0);
  UString(const UString& other);
  UString(UString&& other) noexcept;
  ~UString();
  UString& operator=(const UString& other);
  UString& operator=(UString&& other) noexcept;
  UString& operator=(const char* text);

  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  bool IsLocked() const { return locked_; }
  bool IsEmpty() const { return buffer_ == nullptr || length_ == 0; }
  const char* Text() const;

  // Empties the string; with wipe, zeroes all capacity bytes first.  The
  // allocation is kept.
  void Clear(bool wipe);

  // Text up to its terminator, or up to `count` characters when they come
  // first.
  int Assign(const char* text, uint32_t count = 0);
  // Exactly `count` bytes, zero bytes included (byte strings of a file such
  // as user names).  0 when they cannot be stored; the string is then empty.
  int AssignBytes(const char* bytes, uint32_t count);
  uint32_t Append(const char* text, uint32_t count = 0);
  uint32_t Append(const UString& other, uint32_t count = 0);
  uint32_t EraseAt(uint32_t position, uint32_t count);
  // Index of the first occurrence at or after start, or 0xFFFFFFFF.
  uint32_t Find(const char* text, uint32_t patternLength = 0, uint32_t start = 0) const;
  // Cuts the string at the first occurrence of `text`; false without one.
  bool ChopFrom(const char* text);
  uint32_t TrimLeft(char c);
  int ToUpper();
  int ToLower();
  // Three-way comparison of the characters as signed values, then by length.
  int Compare(const char* text) const;
  int Compare(const UString& other) const;
  bool operator==(const char* text) const { return Compare(text) == 0; }
  bool operator!=(const char* text) const { return Compare(text) != 0; }
  bool operator==(const UString& other) const { return Compare(other) == 0; }
  bool operator!=(const UString& other) const { return Compare(other) != 0; }

  UString& operator<<(const char* text);
  UString& operator<<(const UString& other);
  UString& operator<<(char c);  // a zero byte too
  UString& operator<<(uint32_t value);
  // Integers of up to 32 bits are written in decimal as unsigned 32-bit
  // values, so -1 appears as 4294967295.
  UString& operator<<(int32_t value) { return *this << static_cast<uint32_t>(value); }
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> && sizeof(I) <= 4)
  UString& operator<<(I value) {
    return *this << static_cast<uint32_t>(value);
  }
  UString& operator<<(UStringManipulator manipulator);

 private:
  // Makes room for at least `chars` characters (plus terminator); keeps the
  // content when `keep` is set.  0 on allocation failure.
  int Reserve(uint32_t chars, bool keep);
  void Terminate();
  // Wipes and frees the buffer; all counts become 0.
  void ReleaseBuffer();
  // Takes over the buffer of `other`, which is left without one (a locked
  // string copies the characters of an ordinary one instead).
  void StealBuffer(UString& other);
  // `chars` + 1 zeroed characters of this string's storage, or null; and
  // their wipe and release.
  char* NewChars(uint32_t chars) const;
  void FreeChars(char* chars, uint32_t count) const;
  // `src` may point into this string's own buffer.
  int AssignChars(const char* src, uint32_t chars);
  uint32_t AppendChars(const char* src, uint32_t chars);
  uint32_t EraseChars(uint32_t position, uint32_t count);

  uint32_t capacity_ = 0;  // characters, not counting the terminator
  uint32_t length_ = 0;
  char* buffer_ = nullptr;
  bool locked_ = false;
};

// Manipulator: Clear(false), so that `error << clear << "text"` replaces.
UString& clear(UString& s);

}  // namespace kalshift::foundation
