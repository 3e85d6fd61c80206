// The help text and the version report, both on standard output.
#pragma once

#include "foundation/UString.h"

namespace kalshift::tool {

void PrintHelp();
void PrintVersion();

// The version report's crypto-policy line: empty without a policy name;
// otherwise "Crypto policy: <name> (kalmor reads it itself; new RSA access
// needs keys of at least <N> bits)".
foundation::UString CryptoPolicyText();
foundation::UString CryptoPolicyTextForPolicy(const foundation::UString& policyName);

}  // namespace kalshift::tool
