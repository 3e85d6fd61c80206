// Decryption of a small block with the RSA private key on the user's card:
// one complete card operation (module loaded, card found, PIN policy, login,
// decrypt, everything released) per call.
#pragma once

#include <cstdint>

#include "smart_card/CardSettings.h"

namespace kalshift::smart_card {

constexpr int kCardPaddingPkcs1 = 1;  // CKM_RSA_PKCS
constexpr int kCardPaddingOaep = 4;   // CKM_RSA_PKCS_OAEP, SHA-256, with the raw RSA fall-back

// 0 with `*outputLength` plain bytes in `output`, or a negative result with
// the error text of `settings` set.
[[nodiscard]] int CardDecrypt(CardSettings& settings, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                              uint32_t outputSpace, uint32_t* outputLength, int padding);

}  // namespace kalshift::smart_card
