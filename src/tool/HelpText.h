// The help text and the version report, both on standard output.
#pragma once

#include "foundation/UString.h"
#include "smart_card/CardSettings.h"
#include "tool/ProgramInfo.h"

namespace kalshift::tool {

// The report says whether the crypto library starts in `fipsMode` and
// which card interface `card` uses.
void PrintHelp(const ProgramInfo& program, int fipsMode, const smart_card::CardSettings& card);
void PrintVersion(const ProgramInfo& program, int fipsMode, const smart_card::CardSettings& card);

// The version report's crypto-policy line: empty without a policy name;
// otherwise "Crypto policy: <name> (kalmor reads it itself; new RSA access
// needs keys of at least <N> bits)".
foundation::UString CryptoPolicyText();
foundation::UString CryptoPolicyTextForPolicy(const foundation::UString& policyName);

}  // namespace kalshift::tool
