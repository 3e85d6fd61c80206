// PEM RSA keys read from memory in the program's library context.  Shared
// by both file formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/OpenSslHandles.h"
#include "foundation/ByteBuffer.h"

namespace kalshift::crypto {

// Largest PEM text accepted, in bytes.
constexpr uint32_t kMaxPemLength = 65536;

// The passphrase of a PEM key: `length` bytes at `bytes`, every one of
// them (a zero byte too), never cut at a terminator.  Without bytes there
// is no passphrase.  It only points at the secret, which its owner keeps
// in a wiping type.
struct PemPassphrase {
  const char* bytes = nullptr;
  size_t length = 0;

  PemPassphrase() = default;
  PemPassphrase(std::nullptr_t) {}  // none
  PemPassphrase(const char* data, size_t size) : bytes(data), length(size) {}
  // A passphrase written as a zero-terminated text (one without zero bytes).
  static PemPassphrase Text(const char* text) { return {text, text != nullptr ? std::strlen(text) : 0}; }

  bool Given() const { return bytes != nullptr; }
};

// OpenSSL's passphrase callback for PEM reading.  `userdata` is a
// PemPassphrase; its bytes are copied into `buffer` and their number is
// returned.  Returns 0 when the buffer or passphrase is missing, `size` is
// not positive, or the passphrase is longer than the buffer.
[[nodiscard]] int PemPassphraseCallback(char* buffer, int size, int rwflag, void* userdata);

// Reads a private key from `length` bytes of PEM text.  With a passphrase
// PemPassphraseCallback supplies it; with none no callback is installed and
// OpenSSL's own handling applies.  Returns the key, or none for a missing
// text, a length of 0 or above 65536, or a text that does not hold a
// readable key (a wrong or missing passphrase included).
PkeyHandle LoadPrivateKeyPem(const uint8_t* text, uint32_t length, PemPassphrase passphrase);

// The same for a public key ("PUBLIC KEY" PEM).
PkeyHandle LoadPublicKeyPem(const uint8_t* text, uint32_t length, PemPassphrase passphrase);

// The type of the private key in the PEM text as OpenSSL names it ("RSA",
// "RSA-PSS", "EC", "ED25519", ...); empty when the text holds no readable
// key.
[[nodiscard]] std::string PrivateKeyTypeName(const uint8_t* text, uint32_t length, PemPassphrase passphrase);

// Writes the public half of `key` as a "PUBLIC KEY" PEM block
// (SubjectPublicKeyInfo) into `out`, replacing what it held.  1 on
// success; 0 for a missing key, a failure of the library or an empty text,
// with `out` left empty.
[[nodiscard]] int WritePublicKeyPem(EVP_PKEY* key, foundation::ByteBuffer& out);

}  // namespace kalshift::crypto
