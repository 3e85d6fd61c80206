// The leading number of an old-format file.
#pragma once

#include <cstdint>

#include "foundation/FileHandle.h"

namespace kalshift::v1 {

constexpr int32_t kKalmorV1Format2023102 = 2023102;
constexpr int32_t kKalmorV1Format2023103 = 2023103;

// 2023102 or 2023103 for an old-format file, else 0 (also when the file
// cannot be opened): the file at `path`, or the file `held` has open.
[[nodiscard]] int32_t OldFormatOf(const char* path);
[[nodiscard]] int32_t OldFormatOf(const foundation::FileHandle& held);

}  // namespace kalshift::v1
