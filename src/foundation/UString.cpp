#include "foundation/UString.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>

#include "foundation/SecureZero.h"

namespace {

// What every string without a buffer hands out.
const char kEmptyText[1] = {0};
const char16_t kEmptyWideText[1] = {0};

uint32_t NarrowLength(const char* text, uint32_t count) {
  return static_cast<uint32_t>(count == 0 ? std::strlen(text) : strnlen(text, count));
}

uint32_t WideLength(const char16_t* text, uint32_t count) {
  uint32_t n = 0;
  while ((count == 0 || n < count) && text[n] != 0) ++n;
  return n;
}

bool Overlaps(const uint8_t* buffer, uint64_t bufferBytes, const void* p) {
  if (buffer == nullptr || p == nullptr) return false;
  const auto start = reinterpret_cast<uintptr_t>(buffer);
  const auto at = reinterpret_cast<uintptr_t>(p);
  return at >= start && at - start < bufferBytes;
}

// A temporary zero-terminated wide copy of a narrow text (each byte
// sign-extended to 16 bits), wiped when it goes away.
class WideCopy {
 public:
  WideCopy(const char* narrow, uint32_t chars) : chars_(chars) {
    wide_ = new (std::nothrow) char16_t[static_cast<size_t>(chars) + 1]();
    if (wide_ == nullptr) return;
    for (uint32_t i = 0; i < chars; ++i)
      wide_[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(narrow[i])));
  }
  WideCopy(const WideCopy&) = delete;
  WideCopy& operator=(const WideCopy&) = delete;
  ~WideCopy() {
    if (wide_ == nullptr) return;
    SecureZero(wide_, (static_cast<uint64_t>(chars_) + 1) * sizeof(char16_t));
    delete[] wide_;
  }
  const char16_t* Data() const { return wide_; }

 private:
  uint32_t chars_;
  char16_t* wide_ = nullptr;
};

// Three-way comparison over the common length, then by length.
template <typename C, typename Map>
int CompareChars(const C* a, uint32_t aLength, const C* b, uint32_t bLength, Map map) {
  const uint32_t common = aLength < bLength ? aLength : bLength;
  for (uint32_t i = 0; i < common; ++i) {
    const auto x = map(a[i]);
    const auto y = map(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (aLength == bLength) return 0;
  return aLength < bLength ? -1 : 1;
}

signed char SignedChar(char c) { return static_cast<signed char>(c); }
signed char SignedLower(char c) {
  return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
uint16_t WideChar(char16_t c) { return static_cast<uint16_t>(c); }
uint32_t WideLower(char16_t c) { return static_cast<uint32_t>(std::towlower(static_cast<wint_t>(c))); }

}  // namespace

// ---------------------------------------------------------------- UStringB

UStringB::~UStringB() { ReleaseBuffer(); }

void UStringB::Clear(bool wipe) {
  ResetFormat();
  length_ = 0;
  if (buffer_ == nullptr) return;
  if (wipe) {
    SecureZero(buffer_, capacity_);
  }
  Terminate();
}

int UStringB::Reserve(uint32_t chars, bool keep) {
  const uint32_t cw = CharWidth();
  const uint64_t bytes = static_cast<uint64_t>(chars) * cw;
  if (buffer_ != nullptr && capacity_ >= bytes) return 1;
  if (bytes + cw > UINT32_MAX) return 0;
  auto* fresh = new (std::nothrow) uint8_t[bytes + cw]();
  if (fresh == nullptr) return 0;
  uint32_t kept = 0;
  if (keep && buffer_ != nullptr) {
    kept = length_ < chars ? length_ : chars;
    std::memcpy(fresh, buffer_, static_cast<size_t>(kept) * cw);
  }
  ReleaseBuffer();
  buffer_ = fresh;
  capacity_ = static_cast<uint32_t>(bytes);
  length_ = kept;
  return 1;
}

void UStringB::Terminate() {
  if (buffer_ == nullptr) return;
  const uint32_t cw = CharWidth();
  std::memset(buffer_ + static_cast<size_t>(length_) * cw, 0, cw);
}

void UStringB::CopyFormat(const UStringB& other) {
  numberFormat = other.numberFormat;
  precision = other.precision;
  width = other.width;
  fill = other.fill;
}

void UStringB::ResetFormat() {
  numberFormat = 0;
  precision = 1;
  width = 0;
  fill = ' ';
}

void UStringB::ReleaseBuffer() {
  // Only the content area can hold data: the slot after it is only ever
  // written with a terminator.
  if (buffer_ != nullptr) {
    SecureZero(buffer_, capacity_);
    delete[] buffer_;
  }
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

void UStringB::StealBuffer(UStringB& other) {
  ReleaseBuffer();
  buffer_ = other.buffer_;
  capacity_ = other.capacity_;
  length_ = other.length_;
  other.buffer_ = nullptr;
  other.capacity_ = 0;
  other.length_ = 0;
}

int UStringB::AssignChars(const void* src, uint32_t chars) {
  const uint32_t cw = CharWidth();
  if (buffer_ != nullptr && capacity_ >= static_cast<uint64_t>(chars) * cw) {
    // Fits: the source may be a part of this very string.
    std::memmove(buffer_, src, static_cast<size_t>(chars) * cw);
  } else {
    // A larger buffer is needed, so the source cannot lie inside this one.
    if (!Reserve(chars, false)) {
      length_ = 0;
      Terminate();
      return 0;
    }
    std::memcpy(buffer_, src, static_cast<size_t>(chars) * cw);
  }
  length_ = chars;
  Terminate();
  return 1;
}

uint32_t UStringB::InsertChars(uint32_t position, const void* src, uint32_t chars) {
  if (src == nullptr || chars == 0) return 0;
  const uint32_t cw = CharWidth();
  if (position > length_) position = length_;
  const uint64_t newBytes = (static_cast<uint64_t>(length_) + chars) * cw;
  if (newBytes + cw > UINT32_MAX) return 0;
  const uint32_t newLength = length_ + chars;

  // A source inside this buffer would move or be freed under our feet.
  uint8_t* copy = nullptr;
  const size_t srcBytes = static_cast<size_t>(chars) * cw;
  if (Overlaps(buffer_, static_cast<uint64_t>(capacity_) + cw, src)) {
    copy = new (std::nothrow) uint8_t[srcBytes];
    if (copy == nullptr) return 0;
    std::memcpy(copy, src, srcBytes);
    src = copy;
  }
  uint32_t inserted = 0;
  if (Reserve(newLength, true)) {
    uint8_t* at = buffer_ + static_cast<size_t>(position) * cw;
    std::memmove(at + srcBytes, at, static_cast<size_t>(length_ - position) * cw);
    std::memcpy(at, src, srcBytes);
    length_ = newLength;
    Terminate();
    inserted = chars;
  }
  if (copy != nullptr) {
    SecureZero(copy, srcBytes);
    delete[] copy;
  }
  return inserted;
}

uint32_t UStringB::EraseChars(uint32_t position, uint32_t count) {
  if (buffer_ == nullptr || position >= length_ || count == 0) return 0;
  const uint32_t cw = CharWidth();
  if (count > length_ - position) count = length_ - position;
  uint8_t* at = buffer_ + static_cast<size_t>(position) * cw;
  const size_t tail = static_cast<size_t>(length_ - position - count) * cw;
  std::memmove(at, at + static_cast<size_t>(count) * cw, tail);
  // Leave no stale copy of the moved characters behind the terminator.
  std::memset(at + tail, 0, static_cast<size_t>(count) * cw);
  length_ -= count;
  Terminate();
  return count;
}

uint32_t UStringB::AppendPadded(const char* text, uint32_t count) {
  char padding[128];
  uint32_t pad = 0;
  if (width > 0 && static_cast<uint32_t>(width) > count) {
    pad = static_cast<uint32_t>(width) - count;
    std::memset(padding, static_cast<char>(fill), pad);
  }
  uint32_t added = 0;
  if (IsWide()) {
    WideCopy widePadding(padding, pad);
    WideCopy wideText(text, count);
    if (widePadding.Data() == nullptr || wideText.Data() == nullptr) return 0;
    added += InsertChars(length_, widePadding.Data(), pad);
    added += InsertChars(length_, wideText.Data(), count);
  } else {
    added += InsertChars(length_, padding, pad);
    added += InsertChars(length_, text, count);
  }
  return added;
}

UStringB& clear(UStringB& s) {
  s.Clear(false);
  return s;
}

// ----------------------------------------------------------------- UString

UString::UString(const char* text, uint32_t count) {
  if (text != nullptr) Assign(text, count);
}

UString::UString(const UString& other) : UStringB() {
  if (other.buffer_ != nullptr) AssignChars(other.buffer_, other.length_);
}

UString::UString(UString&& other) noexcept : UStringB() {
  StealBuffer(other);
  other.ResetFormat();
}

UString& UString::operator=(const UString& other) {
  if (this == &other) return *this;
  CopyFormat(other);
  if (other.buffer_ == nullptr) {
    length_ = 0;
    Terminate();
  } else {
    AssignChars(other.buffer_, other.length_);
  }
  return *this;
}

UString& UString::operator=(UString&& other) noexcept {
  if (this == &other) return *this;
  CopyFormat(other);
  StealBuffer(other);
  other.ResetFormat();
  return *this;
}

UString& UString::operator=(const char* text) {
  // Clearing first (without wipe) resets the format fields; the text is
  // taken afterwards so that it may point into this string.
  ResetFormat();
  if (text == nullptr) {
    Clear(false);
  } else {
    Assign(text);
  }
  return *this;
}

const char* UString::Text() const {
  return buffer_ != nullptr ? reinterpret_cast<const char*>(buffer_) : kEmptyText;
}

const char* UString::TextAt(uint32_t position) const {
  if (buffer_ == nullptr) return kEmptyText;
  if (position > length_) position = length_;
  return reinterpret_cast<const char*>(buffer_) + position;
}

int UString::Assign(const char* text, uint32_t count) {
  if (text == nullptr) return 0;
  return AssignChars(text, NarrowLength(text, count));
}

uint32_t UString::Append(const char* text, uint32_t count) {
  if (text == nullptr) return 0;
  return InsertChars(length_, text, NarrowLength(text, count));
}

uint32_t UString::Append(const UString& other, uint32_t count) {
  if (other.buffer_ == nullptr) return 0;
  if (count == 0 || count > other.length_) count = other.length_;
  return InsertChars(length_, other.buffer_, count);
}

uint32_t UString::InsertAt(uint32_t position, const char* text, uint32_t count) {
  if (text == nullptr || count == 0) return 0;
  return InsertChars(position, text, NarrowLength(text, count));
}

uint32_t UString::EraseAt(uint32_t position, uint32_t count) { return EraseChars(position, count); }

uint32_t UString::Find(const char* text, uint32_t patternLength, uint32_t start) const {
  constexpr uint32_t kNotFound = 0xFFFFFFFFu;
  if (buffer_ == nullptr || text == nullptr) return kNotFound;
  const uint32_t textLength = static_cast<uint32_t>(std::strlen(text));
  if (patternLength == 0 || patternLength > textLength) patternLength = textLength;
  if (patternLength == 0 || start >= length_ || patternLength > length_ - start) return kNotFound;
  const char* chars = reinterpret_cast<const char*>(buffer_);
  for (uint32_t i = start; i <= length_ - patternLength; ++i) {
    if (std::memcmp(chars + i, text, patternLength) == 0) return i;
  }
  return kNotFound;
}

bool UString::ChopFrom(const char* text) {
  const uint32_t at = Find(text);
  if (at == 0xFFFFFFFFu) return false;
  EraseChars(at, length_ - at);
  return true;
}

bool UString::ChopThrough(const char* text) {
  const uint32_t at = Find(text);
  if (at == 0xFFFFFFFFu) return false;
  EraseChars(0, at + static_cast<uint32_t>(std::strlen(text)));
  return true;
}

uint32_t UString::TrimLeft(char c) {
  const char* chars = Text();
  uint32_t n = 0;
  while (n < length_ && chars[n] == c) ++n;
  return EraseChars(0, n);
}

uint32_t UString::TrimRight(char c) {
  const char* chars = Text();
  uint32_t n = 0;
  while (n < length_ && chars[length_ - 1 - n] == c) ++n;
  return EraseChars(length_ - n, n);
}

int UString::ToUpper() {
  if (IsEmpty()) return 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (buffer_[i] >= 'a' && buffer_[i] <= 'z') buffer_[i] = static_cast<uint8_t>(buffer_[i] - 'a' + 'A');
  }
  return 1;
}

int UString::ToLower() {
  if (IsEmpty()) return 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (buffer_[i] >= 'A' && buffer_[i] <= 'Z') buffer_[i] = static_cast<uint8_t>(buffer_[i] - 'A' + 'a');
  }
  return 1;
}

int32_t UString::ToInt() const {
  if (IsEmpty()) return 0;
  const char* p = Text();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;  // wraps like the 32-bit result it becomes
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int UString::Compare(const char* text) const {
  if (text == nullptr) return IsEmpty() ? 0 : 1;
  return CompareChars(Text(), length_, text, static_cast<uint32_t>(std::strlen(text)), SignedChar);
}

int UString::Compare(const UString& other) const {
  return CompareChars(Text(), length_, other.Text(), other.length_, SignedChar);
}

int UString::CompareNoCase(const char* text) const {
  if (text == nullptr) return IsEmpty() ? 0 : 1;
  return CompareChars(Text(), length_, text, static_cast<uint32_t>(std::strlen(text)), SignedLower);
}

int UString::CompareNoCase(const UString& other) const {
  return CompareChars(Text(), length_, other.Text(), other.length_, SignedLower);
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
  AppendPadded(&c, 1);
  return *this;
}

UString& UString::operator<<(uint32_t value) {
  const char* format = numberFormat == 1 ? "%X" : numberFormat == 2 ? "%o" : "%u";
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, format, value);
  if (n > 0) AppendPadded(digits, static_cast<uint32_t>(n));
  return *this;
}

UString& UString::operator<<(uint64_t value) {
  const char* format = numberFormat == 1 ? "%" PRIX64 : numberFormat == 2 ? "%" PRIo64 : "%" PRIu64;
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, format, value);
  if (n > 0) AppendPadded(digits, static_cast<uint32_t>(n));
  return *this;
}

UString& UString::operator<<(int64_t value) {
  if (numberFormat == 1 || numberFormat == 2) return *this << static_cast<uint64_t>(value);
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, "%" PRId64, value);
  if (n > 0) AppendPadded(digits, static_cast<uint32_t>(n));
  return *this;
}

UString& UString::operator<<(double value) {
  const int digitsAfterPoint = precision < 0 ? 0 : precision;
  const int n = std::snprintf(nullptr, 0, "%.*f", digitsAfterPoint, value);
  if (n <= 0) return *this;
  auto* digits = new (std::nothrow) char[static_cast<size_t>(n) + 1];
  if (digits == nullptr) return *this;
  std::snprintf(digits, static_cast<size_t>(n) + 1, "%.*f", digitsAfterPoint, value);
  AppendPadded(digits, static_cast<uint32_t>(n));
  delete[] digits;
  return *this;
}

UString& UString::operator<<(UStringManipulator manipulator) {
  if (manipulator != nullptr) manipulator(*this);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const UString& s) {
  if (!s.IsEmpty()) out.write(s.Text(), static_cast<std::streamsize>(s.Length()));
  return out;
}

// ---------------------------------------------------------------- UStringw

UStringw::UStringw(const char16_t* text, uint32_t count) {
  if (text != nullptr) Assign(text, count);
}

UStringw::UStringw(const UStringw& other) : UStringB() {
  if (other.buffer_ != nullptr) AssignChars(other.buffer_, other.length_);
}

UStringw& UStringw::operator=(const UStringw& other) {
  if (this == &other) return *this;
  CopyFormat(other);
  if (other.buffer_ == nullptr) {
    length_ = 0;
    Terminate();
  } else {
    AssignChars(other.buffer_, other.length_);
  }
  return *this;
}

UStringw& UStringw::operator=(const char16_t* text) {
  ResetFormat();
  if (text == nullptr) {
    Clear(false);
  } else {
    Assign(text);
  }
  return *this;
}

const char16_t* UStringw::Text() const {
  return buffer_ != nullptr ? reinterpret_cast<const char16_t*>(buffer_) : kEmptyWideText;
}

int UStringw::Assign(const char16_t* text, uint32_t count) {
  if (text == nullptr) return 0;
  return AssignChars(text, WideLength(text, count));
}

int UStringw::Assign(const char* narrow, uint32_t count) {
  if (narrow == nullptr) return 0;
  const uint32_t chars = NarrowLength(narrow, count);
  WideCopy wide(narrow, chars);
  if (wide.Data() == nullptr) return 0;
  return AssignChars(wide.Data(), chars);
}

uint32_t UStringw::Append(const char16_t* text, uint32_t count) {
  if (text == nullptr) return 0;
  return InsertChars(length_, text, WideLength(text, count));
}

uint32_t UStringw::Append(const char* narrow, uint32_t count) {
  if (narrow == nullptr) return 0;
  const uint32_t chars = NarrowLength(narrow, count);
  WideCopy wide(narrow, chars);
  if (wide.Data() == nullptr) return 0;
  return InsertChars(length_, wide.Data(), chars);
}

int UStringw::Compare(const char16_t* text) const {
  if (text == nullptr) return IsEmpty() ? 0 : 1;
  return CompareChars(Text(), length_, text, WideLength(text, 0), WideChar);
}

int UStringw::CompareNoCase(const char16_t* text) const {
  if (text == nullptr) return IsEmpty() ? 0 : 1;
  return CompareChars(Text(), length_, text, WideLength(text, 0), WideLower);
}
