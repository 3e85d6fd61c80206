// The system's crypto policy and what it means for new RSA access: the
// minimum RSA key size.
#pragma once

#include "foundation/UString.h"

namespace kalshift::v2 {

// Where Linux systems with system-wide crypto policies name the policy.
constexpr const char* kCryptoPolicyConfigPath = "/etc/crypto-policies/config";

// The system's crypto policy name, such as "DEFAULT" or "FUTURE:AD-SUPPORT";
// empty when the system has none.
foundation::UString CryptoPolicyName();

// The policy name in the configuration file at `path`: the first word of its
// first line that is neither empty nor a comment ('#').  Empty when the file
// is missing or names nothing.
foundation::UString CryptoPolicyNameFromFile(const char* path);

// 2048; 3072 when the policy (cut before its first ':', in any case) is
// FUTURE.
[[nodiscard]] int MinimumRsaBits();
[[nodiscard]] int MinimumRsaBitsForPolicy(const foundation::UString& policyName);

}  // namespace kalshift::v2
