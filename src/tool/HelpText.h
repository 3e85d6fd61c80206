// The help text and the version report, both on standard output.
#pragma once

#include "foundation/UString.h"

void PrintHelp();
void PrintVersion();

// The version report's crypto-policy line: empty without a policy name;
// otherwise "Crypto policy: <name> (kalmor reads it itself; new RSA access
// needs keys of at least <N> bits)".
UString CryptoPolicyText();
UString CryptoPolicyTextForPolicy(const UString& policyName);
