/*
 * Converts between a list of key slots and their packed bytes. Both directions walk the area with
 * an offset `p` that never passes `size`, so `size - p` cannot wrap.
 */
#include "v2/KeySlotArea.h"

#include <cstring>

#include "v2/KalmorV2Format.h"

using namespace kalshift::foundation;

namespace kalshift::v2 {

int BuildKeySlotArea(const zqList<KeySlot>& slots, uint8_t* area, uint32_t size) {
  // The zeros left after the last slot read as kind 0, which is where the parser stops.
  std::memset(area, 0, size);
  uint32_t p = 0;
  for (const auto* node = slots.head; node != nullptr; node = node->next) {
    const KeySlot& slot = node->element;
    const uint32_t n = slot.userName.Length();
    const uint32_t d = slot.data.Length();
    const uint64_t length = slot.PackedLength();
    // With a 5-byte name and 40 data bytes the length is 61: the data length goes to offset 17 and
    // the data to 21 through 60.
    if (length > size - p) return 0;
    uint8_t* at = area + p;
    StoreV2U32(at, slot.kind);
    StoreV2U32(at + 4, static_cast<uint32_t>(length));
    StoreV2U32(at + 8, n);
    if (n != 0) std::memcpy(at + 12, slot.userName.Text(), n);
    StoreV2U32(at + 12 + n, d);
    if (d != 0) std::memcpy(at + 16 + n, slot.data.Data(), d);
    p += static_cast<uint32_t>(length);
  }
  return 1;
}

int ParseKeySlotArea(const uint8_t* area, uint32_t size, zqList<KeySlot>& slots) {
  uint32_t p = 0;
  while (size - p >= kV2SlotFixedLength) {
    const uint8_t* at = area + p;
    const uint32_t kind = LoadV2U32(at);
    if (kind == 0) break;
    const uint32_t length = LoadV2U32(at + 4);
    const uint32_t n = LoadV2U32(at + 8);
    // The first test must precede the last, whose subtraction would wrap for a length below 16.
    if (length < kV2SlotFixedLength || length > size - p || n > kV2MaxSlotNameLength ||
        length - kV2SlotFixedLength < n) {
      return 0;
    }
    // 16 + n <= length <= size - p, so the data length field lies inside
    // the area.
    const uint32_t d = LoadV2U32(at + 12 + n);
    if (d == 0 || d > kV2MaxSlotDataLength || length - kV2SlotFixedLength - n != d) return 0;
    KeySlot slot;
    if (!slot.Set(kind, at + 12, n, at + 16 + n, d)) return 0;
    // Slots added before a failure stay in the list.
    if (slots.Add(slot) == nullptr) return 0;
    p += length;
  }
  return 1;
}

}  // namespace kalshift::v2
