// Support for the tests of adding key slots and rewriting v2 files: public
// keys of any size and type, an unlocked file, and a printable form of a key
// slot list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/zqList.h"
#include "v2/KalmorV2File.h"
#include "v2/KeySlot.h"

// A "PUBLIC KEY" PEM of key type `type` ("RSA" or "RSA-PSS") whose modulus
// is a random odd number of exactly `bits` bits and whose exponent is 65537.
// Public-key encryption needs no primes, so this stands in for keys whose
// generation would take long; no private key exists for it.  Empty on
// failure.
std::string PublicPemFromModulus(int bits, const char* type = "RSA");

// The public key of a new EC key on P-256, as "PUBLIC KEY" PEM.
std::string EcPublicPem();

// One line per slot: kind, user name and data length with a digest of the
// data, so that two lists compare as vectors of strings.
std::vector<std::string> SlotSummary(const kalshift::foundation::zqList<kalshift::v2::KeySlot>& slots);

// A KalmorV2File that has opened `path` and unlocked it with `secret`; the
// steps are asserted.
std::unique_ptr<kalshift::v2::KalmorV2File> UnlockedV2File(const std::string& path, const std::string& secret);
