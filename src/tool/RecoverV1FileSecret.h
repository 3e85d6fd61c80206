// Unwrapping an old file's secret from the user key block of the user named
// on the command line.
#pragma once

#include "foundation/ByteBuffer.h"
#include "v1/KalmorCache.h"

namespace kalshift::tool {

// Loads the user list of the old file at `path` into `cache` (the reader
// that afterwards decrypts the file), takes the first block of the RSA user
// of --rsa-key-username (key type 1), or in smart-card mode of the card user
// (key type 2), unwraps it and proves the result with the block's MAC.
// True with the file secret in `secret`.  False after writing its own
// "ERROR: " lines, with `secret` wiped.
[[nodiscard]] bool RecoverV1FileSecret(v1::KalmorCache& cache, const char* path, foundation::ByteBuffer& secret);

}  // namespace kalshift::tool
