// The fixed secrets of the v2 fuzz targets.  Their seed files are made with
// these (tests/tools/corpus/v2.cpp), so that a target unlocks them as the
// read-back of a conversion unlocks a new file.  Header only: the corpus
// maker shares it without the fuzz support library.
#pragma once

#include <cstdint>

namespace kalshift::fuzz {

// The password of every seed of v2_header and v2_records.
constexpr char kV2FuzzSecret[] = "fuzz secret 2026102";
constexpr uint32_t kV2FuzzSecretLength = sizeof kV2FuzzSecret - 1;

// The file key of every seed, the one v2_records_fixed_mac unlocks with.
constexpr uint8_t kV2FuzzFileKeyByte = 0x5a;

// The PBKDF2 iteration count of the seeds: the smallest a v2 file may have.
// v2_records skips the unlock of inputs that ask for more, so that one
// execution stays around a millisecond.
constexpr uint32_t kV2FuzzIterations = 1000;

}  // namespace kalshift::fuzz
