/*
 * Implements a growable byte string that owns one buffer and tracks length and capacity apart, the
 * terminator taking one byte beyond the capacity. Text is set through AssignChars, added through
 * AppendChars and removed through EraseChars; the first two get room from Reserve, copy, set the
 * length and then terminate. Buffers are allocated and freed with the locked flag, so the flag
 * must be settled before a buffer is requested.
 */
#include "foundation/UString.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/SecureZero.h"

namespace kalshift::foundation {

namespace {

// What every string without a buffer hands out.
const char kEmptyText[1] = {0};
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// A count of 0 means the whole text; otherwise it is an upper limit, so "abc" with count 5 gives 3
// and with count 2 gives 2.
uint32_t TextLength(const char* text, uint32_t count) {
  return static_cast<uint32_t>(count == 0 ? std::strlen(text) : strnlen(text, count));
}

bool Overlaps(const char* buffer, uint64_t bufferBytes, const char* p) {
  if (buffer == nullptr || p == nullptr) return false;
  const auto start = reinterpret_cast<uintptr_t>(buffer);
  const auto at = reinterpret_cast<uintptr_t>(p);
  return at >= start && at - start < bufferBytes;
}

// Three-way comparison over the common length, then by length.  Characters
// compare as signed values, as the old format's tools did.
int CompareChars(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  const uint32_t common = aLength < bLength ? aLength : bLength;
  for (uint32_t i = 0; i < common; ++i) {
    // Byte 0xC3 counts as -61 here and so sorts before 'a', which is 97.
    const auto x = static_cast<signed char>(a[i]);
    const auto y = static_cast<signed char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

}  // namespace

UString::UString(const char* text, uint32_t count) {
  if (text != nullptr) Assign(text, count);
}

// The flag is copied first, so that AssignChars allocates the buffer with it.
UString::UString(const UString& other) : locked_(other.locked_) {
  if (other.buffer_ != nullptr) AssignChars(other.buffer_, other.length_);
}

UString::UString(UString&& other) noexcept { StealBuffer(other); }

UString::~UString() { ReleaseBuffer(); }

UString& UString::operator=(const UString& other) {
  if (this == &other) return *this;
  // The unlocked buffer is dropped first so that the copy gets locked storage. A locked string
  // stays locked when it takes an unlocked one.
  if (other.locked_ && !locked_) {
    ReleaseBuffer();
    locked_ = true;
  }
  if (other.buffer_ == nullptr) {
    length_ = 0;
    Terminate();
  } else {
    AssignChars(other.buffer_, other.length_);
  }
  return *this;
}

UString& UString::operator=(UString&& other) noexcept {
  if (this != &other) StealBuffer(other);
  return *this;
}

UString& UString::operator=(const char* text) {
  // The text may point into this string: AssignChars copies with memmove.
  if (text == nullptr) {
    Clear(false);
  } else {
    Assign(text);
  }
  return *this;
}

const char* UString::Text() const { return buffer_ != nullptr ? buffer_ : kEmptyText; }

void UString::Clear(bool wipe) {
  length_ = 0;
  if (buffer_ == nullptr) return;
  // The whole capacity is wiped, not just the length, because shorter content may have left older
  // characters behind it.
  if (wipe) SecureZero(buffer_, capacity_);
  Terminate();
}

// Grows to exactly the size asked for and never shrinks. On failure the old buffer and its content
// stay untouched.
int UString::Reserve(uint32_t chars, bool keep) {
  if (buffer_ != nullptr && capacity_ >= chars) return 1;
  if (chars == UINT32_MAX) return 0;
  char* fresh = NewChars(chars);
  if (fresh == nullptr) return 0;
  uint32_t kept = 0;
  if (keep && buffer_ != nullptr) {
    kept = length_ < chars ? length_ : chars;
    std::memcpy(fresh, buffer_, kept);
  }
  ReleaseBuffer();
  buffer_ = fresh;
  capacity_ = chars;
  length_ = kept;
  return 1;
}

void UString::Terminate() {
  if (buffer_ != nullptr) buffer_[length_] = 0;
}

void UString::ReleaseBuffer() {
  // Only the content area can hold data: the slot after it is only ever
  // written with a terminator.
  FreeChars(buffer_, capacity_);
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

char* UString::NewChars(uint32_t chars) const {
  return reinterpret_cast<char*>(AllocateStorage(static_cast<size_t>(chars) + 1, locked_));
}

void UString::FreeChars(char* chars, uint32_t count) const {
  WipeAndFreeStorage(reinterpret_cast<uint8_t*>(chars), count, locked_);
}

// Taking over the pointer would leave a locked string with an unlocked buffer, so that case copies
// and then releases the source. Otherwise the flag travels with the buffer, which is freed
// according to it.
void UString::StealBuffer(UString& other) {
  if (locked_ && !other.locked_) {
    if (other.buffer_ == nullptr) {
      Clear(false);
    } else {
      AssignChars(other.buffer_, other.length_);
    }
    other.ReleaseBuffer();
    return;
  }
  ReleaseBuffer();
  locked_ = other.locked_;
  buffer_ = other.buffer_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  other.buffer_ = nullptr;
  other.capacity_ = 0;
  other.length_ = 0;
}

// Replaces the content. When no room can be had, the string ends up empty, not with its former
// text.
int UString::AssignChars(const char* src, uint32_t chars) {
  if (buffer_ != nullptr && capacity_ >= chars) {
    // Fits: the source may be a part of this very string.
    std::memmove(buffer_, src, chars);
  } else {
    // A larger buffer is needed, so the source cannot lie inside this one.
    if (!Reserve(chars, false)) {
      length_ = 0;
      Terminate();
      return 0;
    }
    std::memcpy(buffer_, src, chars);
  }
  length_ = chars;
  Terminate();
  return 1;
}

uint32_t UString::AppendChars(const char* src, uint32_t chars) {
  if (src == nullptr || chars == 0) return 0;
  const uint64_t newLength = static_cast<uint64_t>(length_) + chars;
  // The sum is formed in 64 bits so that it cannot wrap before this check.
  if (newLength >= UINT32_MAX) return 0;

  // A source inside this buffer would be freed under our feet when it grows.
  char* copy = nullptr;
  // Appending a string to itself lands here: Reserve may free the buffer that src points into.
  if (Overlaps(buffer_, static_cast<uint64_t>(capacity_) + 1, src)) {
    copy = NewChars(chars);
    if (copy == nullptr) return 0;
    std::memcpy(copy, src, chars);
    src = copy;
  }
  uint32_t appended = 0;
  if (Reserve(static_cast<uint32_t>(newLength), true)) {
    std::memcpy(buffer_ + length_, src, chars);
    length_ = static_cast<uint32_t>(newLength);
    Terminate();
    appended = chars;
  }
  FreeChars(copy, chars);
  return appended;
}

uint32_t UString::EraseChars(uint32_t position, uint32_t count) {
  if (buffer_ == nullptr || position >= length_ || count == 0) return 0;
  if (count > length_ - position) count = length_ - position;
  char* at = buffer_ + position;
  // With length 10, position 4 and count 3, tail is 3: bytes 7 to 9 move to 4 to 6, then 7 to 9
  // are zeroed and the length becomes 7.
  const uint32_t tail = length_ - position - count;
  std::memmove(at, at + count, tail);
  // Leave no stale copy of the moved characters behind the terminator.
  std::memset(at + tail, 0, count);
  length_ -= count;
  Terminate();
  return count;
}

int UString::Assign(const char* text, uint32_t count) {
  if (text == nullptr) return 0;
  return AssignChars(text, TextLength(text, count));
}

// Unlike in Assign, a count of 0 means no bytes, and zero bytes within the range are copied as
// content.
int UString::AssignBytes(const char* bytes, uint32_t count) {
  if (count == 0) {
    Clear(false);
    return 1;
  }
  if (bytes == nullptr) {
    Clear(false);
    return 0;
  }
  return AssignChars(bytes, count);
}

uint32_t UString::Append(const char* text, uint32_t count) {
  if (text == nullptr) return 0;
  return AppendChars(text, TextLength(text, count));
}

uint32_t UString::Append(const UString& other, uint32_t count) {
  if (other.buffer_ == nullptr) return 0;
  if (count == 0 || count > other.length_) count = other.length_;
  return AppendChars(other.buffer_, count);
}

uint32_t UString::EraseAt(uint32_t position, uint32_t count) { return EraseChars(position, count); }

// Searches for the first patternLength characters of text, or for all of it when that is 0 or too
// large. An empty text is never found.
uint32_t UString::Find(const char* text, uint32_t patternLength, uint32_t start) const {
  if (buffer_ == nullptr || text == nullptr) return kNotFound;
  const uint32_t textLength = static_cast<uint32_t>(std::strlen(text));
  if (patternLength == 0 || patternLength > textLength) patternLength = textLength;
  // start is checked before the subtraction, which could wrap otherwise. With length 5 and a
  // pattern of 2, position 3 is the last one tried.
  if (patternLength == 0 || start >= length_ || patternLength > length_ - start) return kNotFound;
  for (uint32_t i = start; i <= length_ - patternLength; ++i) {
    if (std::memcmp(buffer_ + i, text, patternLength) == 0) return i;
  }
  return kNotFound;
}

// Cuts at the first occurrence: "a.b.c" chopped from "." leaves "a".
bool UString::ChopFrom(const char* text) {
  const uint32_t at = Find(text);
  if (at == kNotFound) return false;
  EraseChars(at, length_ - at);
  return true;
}

uint32_t UString::TrimLeft(char c) {
  uint32_t n = 0;
  while (n < length_ && buffer_[n] == c) ++n;
  return EraseChars(0, n);
}

int UString::ToUpper() {
  if (IsEmpty()) return 0;
  for (uint32_t i = 0; i < length_; ++i) {
    // Only ASCII letters change, so the bytes of multibyte UTF-8 characters stay intact.
    if (buffer_[i] >= 'a' && buffer_[i] <= 'z') buffer_[i] = static_cast<char>(buffer_[i] - 'a' + 'A');
  }
  return 1;
}

int UString::ToLower() {
  if (IsEmpty()) return 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (buffer_[i] >= 'A' && buffer_[i] <= 'Z') buffer_[i] = static_cast<char>(buffer_[i] - 'A' + 'a');
  }
  return 1;
}

int UString::Compare(const char* text) const {
  if (text == nullptr) return IsEmpty() ? 0 : 1;
  return CompareChars(Text(), length_, text, static_cast<uint32_t>(std::strlen(text)));
}

int UString::Compare(const UString& other) const {
  return CompareChars(Text(), length_, other.Text(), other.length_);
}

UString& UString::operator<<(const char* text) {
  Append(text);
  return *this;
}

UString& UString::operator<<(const UString& other) {
  Append(other);
  return *this;
}

UString& UString::operator<<(char c) {
  AppendChars(&c, 1);
  return *this;
}

UString& UString::operator<<(uint32_t value) {
  // A 32-bit value has at most 10 digits, so 16 bytes hold it with the terminator.
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%u", value);
  if (n > 0) AppendChars(digits, static_cast<uint32_t>(n));
  return *this;
}

UString& UString::operator<<(UStringManipulator manipulator) {
  if (manipulator != nullptr) manipulator(*this);
  return *this;
}

// Used within a chain, as in s << clear << x, it empties the string but keeps the buffer for
// reuse, without wiping it.
UString& clear(UString& s) {
  s.Clear(false);
  return s;
}

}  // namespace kalshift::foundation
