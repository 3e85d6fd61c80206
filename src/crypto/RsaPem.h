// PEM RSA keys read from memory in the program's library context.  Shared
// by both file formats.
#pragma once

#include <cstdint>

#include "crypto/OpenSslHandles.h"
#include "foundation/ByteBuffer.h"

namespace kalshift::crypto {

// Largest PEM text accepted, in bytes.
constexpr uint32_t kMaxPemLength = 65536;

// OpenSSL's passphrase callback for PEM reading.  `userdata` is the
// passphrase as a zero-terminated text; its bytes, without the terminator,
// are copied into `buffer` and their number is returned.  Returns 0 when
// the buffer or passphrase is missing, `size` is not positive, or the
// passphrase is longer than the buffer.
[[nodiscard]] int PemPassphraseCallback(char* buffer, int size, int rwflag, void* userdata);

// Reads a private key from `length` bytes of PEM text.  With a passphrase
// (zero-terminated) PemPassphraseCallback supplies it; with none (null) no
// callback is installed and OpenSSL's own handling applies.  Returns the key,
// or none for a missing text, a length of 0 or above 65536, or a text that
// does not hold a readable key (a wrong or missing passphrase included).
PkeyHandle LoadPrivateKeyPem(const uint8_t* text, uint32_t length, const char* passphrase);

// The same for a public key ("PUBLIC KEY" PEM).
PkeyHandle LoadPublicKeyPem(const uint8_t* text, uint32_t length, const char* passphrase);

// Writes the public half of `key` as a "PUBLIC KEY" PEM block
// (SubjectPublicKeyInfo) into `out`, replacing what it held.  1 on
// success; 0 for a missing key, a failure of the library or an empty text,
// with `out` left empty.
[[nodiscard]] int WritePublicKeyPem(EVP_PKEY* key, foundation::ByteBuffer& out);

}  // namespace kalshift::crypto
