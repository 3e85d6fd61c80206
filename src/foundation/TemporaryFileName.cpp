#include "foundation/TemporaryFileName.h"

#include <cstddef>
#include <cstring>

#include "platform/PathSeparator.h"

namespace kalshift::foundation {

namespace {

constexpr size_t kDigits = 16;
const char* const kTags[] = {"kalshift", "kalmor"};
const char kEnd[] = ".tmp";
const char kCopyEnd[] = ".add-user.tmp";

bool EndsWith(const char* text, size_t length, const char* end) {
  const size_t n = std::strlen(end);
  return length >= n && std::memcmp(text + length - n, end, n) == 0;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length of the ".<tag>_<digits>.tmp" that `name[0, length)` ends
// with, or 0 when it ends otherwise.
size_t TemporarySuffixLength(const char* name, size_t length) {
  const size_t whole = length;
  if (!EndsWith(name, length, kEnd)) return 0;
  length -= std::strlen(kEnd);
  if (length < kDigits + 1) return 0;
  for (size_t i = length - kDigits; i < length; ++i) {
    if (!IsLowerHex(name[i])) return 0;
  }
  length -= kDigits;
  if (name[--length] != '_') return 0;
  for (const char* tag : kTags) {
    const size_t n = std::strlen(tag);
    // The tag follows a dot, and something stands before that dot.
    if (EndsWith(name, length, tag) && length > n + 1 && name[length - n - 1] == '.') return whole - length + n + 1;
  }
  return 0;
}

// The length of the temporary ending of `name[0, length)`: a temporary
// suffix, or ".add-user.tmp" after one; 0 for none.
size_t TemporaryEndingLength(const char* name, size_t length) {
  if (const size_t n = TemporarySuffixLength(name, length)) return n;
  if (!EndsWith(name, length, kCopyEnd)) return 0;
  const size_t copy = std::strlen(kCopyEnd);
  return TemporarySuffixLength(name, length - copy) != 0 ? copy : 0;
}

// The last component of `path`.
const char* LastComponent(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (platform::IsPlatformSeparator(*p)) name = p + 1;
  }
  return name;
}

}  // namespace

bool IsTemporaryFileName(const char* path) {
  if (path == nullptr) return false;
  const char* name = LastComponent(path);
  return TemporaryEndingLength(name, std::strlen(name)) != 0;
}

bool TemporaryFileTarget(const char* path, UString& target) {
  target.Clear(false);
  if (!IsTemporaryFileName(path)) return false;
  const char* name = LastComponent(path);
  size_t length = std::strlen(name);
  while (const size_t n = TemporaryEndingLength(name, length)) length -= n;
  target.Append(path, static_cast<uint32_t>(static_cast<size_t>(name - path) + length));
  return true;
}

}  // namespace kalshift::foundation
