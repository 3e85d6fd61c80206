// Packing and parsing of the key slot area: slots packed from offset 0
// without gaps, each kind, slot length, name length, name, data length,
// data; zero bytes after the last slot up to the end of the area.
#pragma once

#include <cstdint>

#include "foundation/zqList.h"
#include "v2/KeySlot.h"

namespace kalshift::v2 {

// What a writer reports when BuildKeySlotArea finds no room.
constexpr const char* kNoSlotSpaceMessage =
    "No space left in the key slot area, encrypt the file with a larger --static-data-size";

// Zeroes the `size` bytes at `area`, then packs the slots in list order.
// 0 when a slot does not fit in what remains of the area (a slot may end
// exactly at its end); 1 otherwise.
[[nodiscard]] int BuildKeySlotArea(const foundation::zqList<KeySlot>& slots, uint8_t* area, uint32_t size);

// Appends the slots of the area to `slots` in area order.  The list ends at
// a zero kind or when fewer than 16 bytes remain; the bytes after it are not
// read.  0 at the first slot whose lengths break the framing rules (name of
// at most 255 bytes, data of 1 to 1024 bytes, slot length equal to 16 + name
// + data and inside the area), or when memory runs out.  Slots of unknown
// kinds are kept.
[[nodiscard]] int ParseKeySlotArea(const uint8_t* area, uint32_t size, foundation::zqList<KeySlot>& slots);

}  // namespace kalshift::v2
