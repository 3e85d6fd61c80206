// Base64 decoding of the user names stored in old-format files, and the
// standard encoding (with padding) of bytes that must travel as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalshift::foundation {

// Lenient decoder: skips every character outside the alphabet and writes a
// zero byte after the output.  Returns the number of bytes decoded.  The
// caller provides room for 3/4 of the input length plus one byte.
[[nodiscard]] uint32_t DecodeBase64(const char* text, uint8_t* out);

[[nodiscard]] std::string EncodeBase64(const void* bytes, size_t length);

}  // namespace kalshift::foundation
