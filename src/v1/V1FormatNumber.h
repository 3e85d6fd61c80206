// The leading number of an old-format file.
#pragma once

#include <cstdint>

namespace kalshift::v1 {

constexpr int32_t kKalmorV1Format2023102 = 2023102;
constexpr int32_t kKalmorV1Format2023103 = 2023103;

// 2023102 or 2023103 for an old-format file, else 0 (also when the file
// cannot be opened).  Opens the path itself: a pinned path
// (platform/PinnedPath.h) is read through the descriptor it is pinned to.
[[nodiscard]] int32_t OldFormatOf(const char* path);

}  // namespace kalshift::v1
