// Unwrapping an old file's secret from the user key block of the user named
// on the command line.
#pragma once

#include "foundation/ByteBuffer.h"
#include "smart_card/CardSettings.h"
#include "tool/FileReport.h"
#include "tool/MigrateSettings.h"
#include "v1/KalmorCache.h"

namespace kalshift::tool {

// Loads the user list of the old file of `source` into `cache` (the reader
// that afterwards decrypts the file), takes the first block of the RSA user
// of --rsa-key-username in `settings` (key type 1), or in smart-card mode of
// the card user (key type 2, unwrapped by `card`), unwraps it and proves the
// result with the block's MAC.
// True with the file secret in `secret`.  False with its "ERROR: " lines
// in `report` and `secret` wiped.
[[nodiscard]] bool RecoverV1FileSecret(const MigrateSettings& settings, smart_card::CardSettings& card,
                                       v1::KalmorCache& cache, const v1::KalmorCache::Source& source,
                                       foundation::ByteBuffer& secret, FileReport& report);

}  // namespace kalshift::tool
