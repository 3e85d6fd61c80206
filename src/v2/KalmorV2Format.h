// Fixed numbers of the kalmor v2 file: field offsets of the 128-byte header,
// limits of the settings and fields, and the lengths of keys, MACs and
// record framing.  The magic and the format number are in KalmorV2Magic.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/LittleEndian.h"

namespace kalshift::v2 {

// Fixed header.
constexpr uint32_t kV2HeaderLength = 128;
constexpr uint32_t kV2OffsetMagic = 0;
constexpr uint32_t kV2OffsetFormat = 8;
constexpr uint32_t kV2OffsetHeaderLength = 12;
constexpr uint32_t kV2OffsetReserved = 16;
constexpr uint32_t kV2OffsetKdfMethod = 20;
constexpr uint32_t kV2OffsetIterations = 24;
constexpr uint32_t kV2OffsetDataMethod = 28;
constexpr uint32_t kV2OffsetRecordSize = 32;
constexpr uint32_t kV2OffsetSlotAreaSize = 36;
constexpr uint32_t kV2OffsetSalt = 40;
constexpr uint32_t kV2OffsetFileId = 72;
constexpr uint32_t kV2OffsetRekeyMarker = 88;
constexpr uint32_t kV2OffsetRekeyCount = 92;
constexpr uint32_t kV2OffsetRekeyTime = 96;

// The one key-derivation method and the one data-protection method.
constexpr uint32_t kV2KdfMethod = 1;
constexpr uint32_t kV2DataMethod = 1;

// PBKDF2 iteration count of the password-or-key slot.
constexpr uint32_t kV2MinIterations = 1000;
constexpr uint32_t kV2MaxIterations = 10000000;
constexpr uint32_t kV2DefaultIterations = 600000;

// Record size R: the largest plain chunk of one record.  Writers use 65536;
// readers accept 4096 to 1 MiB in steps of 16.
constexpr uint32_t kV2RecordSize = 65536;
constexpr uint32_t kV2MinRecordSize = 4096;
constexpr uint32_t kV2MaxRecordSize = 1048576;

// Key slot area size S.
constexpr uint32_t kV2MinSlotAreaSize = 2048;
constexpr uint32_t kV2MaxSlotAreaSize = 65535;
constexpr uint32_t kV2DefaultSlotAreaSize = 16384;

// Secret of the password-or-key slot.
constexpr uint32_t kV2MinSecretLength = 8;
constexpr uint32_t kV2MaxSecretLength = 65536;

// Stored file name of the name record.
constexpr uint32_t kV2MaxStoredNameLength = 4096;
constexpr uint32_t kV2NameRecordTag = 1;
constexpr uint32_t kV2NameRecordHead = 8;  // tag and name length

// Key material and MACs.
constexpr uint32_t kV2KeyLength = 32;
constexpr uint32_t kV2SaltLength = 32;
constexpr uint32_t kV2FileIdLength = 16;
constexpr uint32_t kV2MacLength = 32;
constexpr uint32_t kV2IvLength = 16;
constexpr uint32_t kV2WrappedKeyLength = 40;  // AES key wrap of a 32-byte key
constexpr uint32_t kV2AesBlock = 16;

// Records: u32 ciphertext length, IV, ciphertext, MAC.
constexpr uint32_t kV2RecordLengthField = 4;
constexpr uint32_t kV2RecordHead = kV2RecordLengthField + kV2IvLength;  // 20
constexpr uint32_t kV2RecordOverhead = kV2RecordHead + kV2MacLength;    // 52
// The ciphertext of n plain bytes is 16 * (n / 16 + 1) bytes, so a record of
// n plain bytes takes at most n + 68 bytes.
constexpr uint32_t kV2RecordSlack = kV2RecordOverhead + kV2AesBlock;  // 68

// Key slots: kind, slot length, name length, name, data length, data.
constexpr uint32_t kV2SlotFixedLength = 16;
constexpr uint32_t kV2MaxSlotNameLength = 255;
constexpr uint32_t kV2MaxSlotDataLength = 1024;

// Offset of the records: header, key slot area of S bytes, header MAC.
[[nodiscard]] constexpr uint64_t V2DataOffset(uint32_t slotAreaSize) {
  return uint64_t{kV2HeaderLength} + slotAreaSize + kV2MacLength;
}

// Little-endian fields inside byte buffers.
[[nodiscard]] inline uint32_t LoadV2U32(const uint8_t* at) {
  foundation::LittleEndian32 v;
  std::memcpy(&v, at, sizeof v);
  return v.Get();
}
inline void StoreV2U32(uint8_t* at, uint32_t value) {
  foundation::LittleEndian32 v(value);
  std::memcpy(at, &v, sizeof v);
}
inline void StoreV2U64(uint8_t* at, uint64_t value) {
  foundation::LittleEndian64 v(value);
  std::memcpy(at, &v, sizeof v);
}

}  // namespace kalshift::v2
