/*
 * Finds the minimum RSA key size by reading the head of the policy file, picking out the first
 * word and comparing its base name with FUTURE. The file is read again on each call, and one that
 * cannot be read or names nothing leads to 2048.
 */
#include "v2/CryptoPolicy.h"

#include <cstdint>

#include "platform/PlatformReadFileHead.h"

using namespace kalshift::platform;
using namespace kalshift::foundation;

namespace kalshift::v2 {

namespace {

constexpr int kDefaultMinimumRsaBits = 2048;
constexpr int kFutureMinimumRsaBits = 3072;
// The configuration file holds one short line; a policy name with its
// sub-policies fits easily.
constexpr uint32_t kPolicyFileHead = 4096;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

UString CryptoPolicyNameFromFile(const char* path) {
  UString name;
  char text[kPolicyFileHead];
  int64_t n = PlatformReadFileHead(path, text, sizeof text);
  if (n <= 0) return name;
  const char* p = text;
  // The text is not treated as zero-terminated, so each loop below checks against this end.
  const char* end = text + n;
  while (p < end) {
    while (p < end && (IsSpace(*p) || *p == '\n')) ++p;
    if (p == end) break;
    if (*p == '#') {
      while (p < end && *p != '\n') ++p;
      continue;
    }
    const char* word = p;
    while (p < end && !IsSpace(*p) && *p != '\n' && *p != '#' && *p != '\0') ++p;
    // A '#' directly after the name ends it too, and a zero byte in its place leaves the name
    // empty.
    if (p > word) name.Assign(word, static_cast<uint32_t>(p - word));
    break;
  }
  return name;
}

UString CryptoPolicyName() { return CryptoPolicyNameFromFile(kCryptoPolicyConfigPath); }

int MinimumRsaBitsForPolicy(const UString& policyName) {
  UString base(policyName);
  base.ChopFrom(":");
  base.ToUpper();
  // "future:AD-SUPPORT" becomes "FUTURE" and gives 3072, while "DEFAULT:FUTURE" becomes "DEFAULT"
  // and gives 2048.
  return base == "FUTURE" ? kFutureMinimumRsaBits : kDefaultMinimumRsaBits;
}

int MinimumRsaBits() { return MinimumRsaBitsForPolicy(CryptoPolicyName()); }

}  // namespace kalshift::v2
