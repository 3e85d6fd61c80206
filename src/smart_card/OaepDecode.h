// EME-OAEP decoding (SHA-256 for the hash and MGF1, empty label) of a raw
// RSA block, in constant time with respect to where the block is malformed.
#pragma once

#include <cstdint>

namespace kalshift::smart_card {

// 1 with the message in `output` and its length in `*outputLength`, or 0
// when the block is not a valid encoding or the message does not fit.
[[nodiscard]] int OaepDecodeSha256(const uint8_t* block, uint32_t blockLength, uint8_t* output, uint32_t outputSpace,
                                   uint32_t* outputLength);

}  // namespace kalshift::smart_card
