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

// `name[0, length)` ends with ".<tag>_<digits>.tmp".
bool EndsWithTemporarySuffix(const char* name, size_t length) {
  if (!EndsWith(name, length, kEnd)) return false;
  length -= std::strlen(kEnd);
  if (length < kDigits + 1) return false;
  for (size_t i = length - kDigits; i < length; ++i) {
    if (!IsLowerHex(name[i])) return false;
  }
  length -= kDigits;
  if (name[--length] != '_') return false;
  for (const char* tag : kTags) {
    const size_t n = std::strlen(tag);
    // The tag follows a dot, and something stands before that dot.
    if (EndsWith(name, length, tag) && length > n + 1 && name[length - n - 1] == '.') return true;
  }
  return false;
}

}  // namespace

bool IsTemporaryFileName(const char* path) {
  if (path == nullptr) return false;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (platform::IsPlatformSeparator(*p)) name = p + 1;
  }
  size_t length = std::strlen(name);
  if (EndsWithTemporarySuffix(name, length)) return true;
  if (!EndsWith(name, length, kCopyEnd)) return false;
  length -= std::strlen(kCopyEnd);
  return EndsWithTemporarySuffix(name, length);
}

}  // namespace kalshift::foundation
