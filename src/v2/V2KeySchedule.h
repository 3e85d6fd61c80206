// The key schedule of v2 files: random draws, the PBKDF2 key-encryption key
// of the password-or-key slot, AES-256 key wrap, the KBKDF subkeys of the
// file key and the header MAC.  Everything is fetched by name from the
// program's library context.  Every function returns 1 on success and 0 on
// failure, and wipes its output on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "v2/KalmorV2Format.h"

namespace kalshift::v2 {

// Labels of the three subkeys, used without a terminating zero.
constexpr char kV2HeaderMacLabel[] = "kalmor 2026102 header MAC";
constexpr char kV2DataKeyLabel[] = "kalmor 2026102 data encryption";
constexpr char kV2DataMacLabel[] = "kalmor 2026102 data MAC";

// PBKDF2 with SHA-256 over the secret, the 32-byte salt and the iteration
// count, giving the 32-byte key-encryption key.
[[nodiscard]] int DerivePasswordKey(const uint8_t* secret, size_t secretLength, const uint8_t salt[kV2SaltLength],
                                    uint32_t iterations, uint8_t kek[kV2KeyLength]);

// RFC 3394 key wrap with AES-256 and the default initial value: 32 key
// bytes become 40.
[[nodiscard]] int AesKeyWrap(const uint8_t kek[kV2KeyLength], const uint8_t key[kV2KeyLength],
                             uint8_t wrapped[kV2WrappedKeyLength]);
// The reverse: succeeds only when the integrity check passes and exactly 32
// bytes come out.
[[nodiscard]] int AesKeyUnwrap(const uint8_t kek[kV2KeyLength], const uint8_t* wrapped, size_t wrappedLength,
                               uint8_t key[kV2KeyLength]);

// SP 800-108 counter-mode KBKDF with HMAC-SHA256: 32 bytes from `key`
// (32 bytes), `label` and `context`.
[[nodiscard]] int KbkdfSha256(const uint8_t key[kV2KeyLength], const char* label, size_t labelLength,
                              const uint8_t* context, size_t contextLength, uint8_t out[kV2KeyLength]);

// The header MAC key, data key and data MAC key of a file, in that order,
// with the file identifier as context.  On failure all three are wiped.
[[nodiscard]] int DeriveFileKeys(const uint8_t fileKey[kV2KeyLength], const uint8_t fileId[kV2FileIdLength],
                                 uint8_t headerMacKey[kV2KeyLength], uint8_t dataKey[kV2KeyLength],
                                 uint8_t dataMacKey[kV2KeyLength]);

// HMAC-SHA256 under the header MAC key over the 128 header bytes followed by
// the key slot area.
[[nodiscard]] int ComputeHeaderMac(const uint8_t headerMacKey[kV2KeyLength], const uint8_t* header, const uint8_t* area,
                                   uint32_t areaSize, uint8_t mac[kV2MacLength]);

}  // namespace kalshift::v2
