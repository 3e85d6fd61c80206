// Readers of the two kinds of key material files: the key file of --key,
// whose whole content is the file secret, and the PEM private RSA key file
// of --rsa-key.
#pragma once

#include <cstdint>

#include "crypto/RsaErrors.h"
#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"

namespace kalshift::v1 {

// Largest key file, and largest secret of a v1 file, in bytes.
constexpr uint32_t kMaxKeyFileLength = 65536;

// Reads the whole key file at `path`, byte for byte, into `secret` (wiped
// first).  With `expectedLength` of 1 or more a longer file is refused as
// well.  0 on success; -1 with the reason in `errorText` (replaced) and the
// secret wiped.  An empty file gives an empty secret and 0.
[[nodiscard]] int ReadKeyFile(const char* path, foundation::ByteBuffer& secret, foundation::UString& errorText,
                              uint32_t expectedLength);

// Reads the private RSA key file at `path` into `buffer` (zeroed first) and
// stores its byte count in `length`; a file of exactly `capacity` bytes fits.
// When `encrypted` is given it is set to 1 when the content contains
// "ENCRYPTED" or "encrypted", else 0.  Returns an RSA code (v1/V1Errors.h):
// 0, RSA_ERROR_NULL_POINTER, RSA_ERROR_KEY_FILE_OPEN, RSA_ERROR_KEY_FILE_READ
// or RSA_ERROR_KEY_BUFFER_OVERFLOW; after a failure the buffer is wiped and
// the length is 0.  When `systemError` is given it receives the system's
// error number of a failed open or read, else 0.
[[nodiscard]] int ReadRsaKeyFile(const char* path, uint8_t* buffer, uint32_t capacity, int* length, int* encrypted,
                                 int* systemError = nullptr);
// The same into `key`, which ends up holding exactly the file's bytes (its
// allocation of `limit` bytes is kept and wiped on release); after a failure
// it is released.  RSA_ERROR_OUT_OF_MEMORY when `limit` bytes cannot be
// allocated.
[[nodiscard]] int ReadRsaKeyFile(const char* path, foundation::ByteBuffer& key, uint32_t limit, int* encrypted,
                                 int* systemError = nullptr);

}  // namespace kalshift::v1
