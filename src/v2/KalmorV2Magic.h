// Recognises a v2 file by its 8-byte magic.
#pragma once

#include <cstdint>

#include "foundation/FileHandle.h"

namespace kalshift::v2 {

constexpr uint32_t kKalmorV2FileFormat = 2026102;
extern const uint8_t kKalmorV2Magic[8];  // "KALMOR" 0x1A 0x04

// -1 when the file cannot be opened (the system's error number then in
// `systemError`, when given), 1 for a v2 file, 0 otherwise: the file at
// `path`, or the file `held` has open.
[[nodiscard]] int IsKalmorV2File(const char* path, int* systemError = nullptr);
[[nodiscard]] int IsKalmorV2File(const foundation::FileHandle& held, int* systemError = nullptr);

}  // namespace kalshift::v2
