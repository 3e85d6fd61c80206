// The read-back check of a conversion: the new file must give back, with
// the secret it was written with, exactly the plain data and stored name of
// the old one.
#pragma once

#include <cstdint>

#include "crypto/HashSink.h"
#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"
#include "v2/KalmorV2File.h"

namespace kalshift::tool {

// What the old file held, as streamed into the new one.
struct PlainDataSummary {
  uint8_t digest[crypto::HashSink::kDigestLength] = {};  // SHA-256 of the plain data
  uint64_t byteCount = 0;
  foundation::UString storedName;
};

// Opens the v2 file at `path` in `checker`, unlocks it with `secret` and
// decrypts all of it; true when its plain data has the digest and length in
// `expected` and its stored name is the expected one.  `checker` is left
// open and unlocked (for a key slot to be added); after a failure of its own
// its ErrorText says why, while a mismatch leaves no text there.
[[nodiscard]] bool NewFileMatches(v2::KalmorV2File& checker, const char* path, const foundation::ByteBuffer& secret,
                                  const PlainDataSummary& expected);

}  // namespace kalshift::tool
