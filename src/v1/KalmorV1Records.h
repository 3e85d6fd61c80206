// The records of an old-format (v1) encrypted file, byte for byte, and the
// constants of its layout.
//
// A v1 file is: the static data header (276 bytes at 0), the static data
// area with the user key blocks (L bytes at A), the sealed file header (one
// 844-byte crypt buffer at A + L) and the data stream (768-byte plain chunks,
// each sealed into a crypt buffer unless the mode is 0).  All integers are
// little-endian; every record has byte alignment, so a record can be copied
// to or from the file bytes directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/LittleEndian.h"
#include "v1/V1FormatNumber.h"

namespace kalshift::v1 {

// Static data header.
constexpr uint32_t kV1StaticVersion = 2023103;
constexpr uint32_t kV1StartCheckword = 0xABAB;
constexpr uint32_t kV1EndCheckword = 0xFEFE;
constexpr uint32_t kV1StaticHeaderSize = 276;
constexpr uint32_t kV1StaticFillerSize = 256;
constexpr uint32_t kV1MinAreaLength = 1;
constexpr uint32_t kV1MaxAreaLength = 65535;
constexpr uint32_t kV1MinAreaOffset = 276;
constexpr uint32_t kV1MaxAreaOffset = 65535;

// User key blocks in the static data area.
constexpr uint32_t kV1BlockCheckword = 2023103;
constexpr uint32_t kV1BlockMarker = 0xFEFE;
constexpr uint32_t kV1KeyTypeRsa = 1;
constexpr uint32_t kV1KeyTypeSmartCard = 2;
constexpr uint32_t kV1BlockConstantWord = 1;
constexpr uint32_t kV1BlockHeaderSize = 60;
constexpr uint32_t kV1BlockFillerSize = 32;
constexpr uint32_t kV1BlockMacLength = 32;
constexpr uint32_t kV1MaxWrappedKeyLength = 8192;
constexpr uint32_t kV1MaxStoredUserNameLength = 1023;
constexpr uint32_t kV1WrapSaltLength = 8;      // salt in front of the secret in a wrapped key
constexpr uint32_t kV1UserBlockIterations = 1000;

// Crypt buffer: marker, salt, reserved, ciphertext, MAC.
constexpr uint32_t kV1MarkerLength = 4;
constexpr uint32_t kV1SaltLength = 8;
constexpr uint32_t kV1ReservedLength = 16;
constexpr uint32_t kV1MacLength = 32;
constexpr uint32_t kV1KeyBufferLength = 64;    // derived key area; the key is its first 32 bytes
constexpr uint32_t kV1AesKeyLength = 32;
constexpr uint32_t kV1IvLength = 16;
constexpr uint32_t kV1AesBlockLength = 16;
constexpr uint32_t kV1CiphertextOffset = kV1MarkerLength + kV1SaltLength + kV1ReservedLength;  // 28
constexpr uint32_t kV1CryptOverhead = kV1CiphertextOffset + kV1MacLength;                      // 60
constexpr uint32_t kV1MinCryptBufferLength = kV1CryptOverhead + kV1AesBlockLength;             // 76
// Room a buffer needs beyond its plain bytes to be sealed in place.
constexpr uint32_t kV1SealRoom = kV1CryptOverhead + kV1AesBlockLength;                         // 76

// Secrets.
constexpr uint32_t kV1MinSecretLength = 8;
constexpr uint32_t kV1MaxSecretLength = 65536;
constexpr uint32_t kV1DefaultIterations = 1000;

// The sealed file header and the data chunks.
constexpr uint32_t kV1PlainHeaderSize = 768;
constexpr uint32_t kV1SealedHeaderSize = 844;
constexpr uint32_t kV1ChunkSize = 768;
constexpr uint32_t kV1SealedChunkSize = 844;

// File header record and integrity record inside the plain file header.
constexpr uint32_t kV1FileCheckword = 0xFEFE;
constexpr uint32_t kV1DefaultMode = 3;
constexpr uint32_t kV1MaxStoredNameLength = 288;
constexpr uint32_t kV1FileHeaderRecordSize = 304;
constexpr uint32_t kV1IntegrityOffset = 304;
constexpr uint32_t kV1IntegrityRecordSize = 88;
constexpr uint32_t kV1IntegrityMagicLength = 8;
constexpr uint32_t kV1IntegrityKeyLength = 32;
constexpr uint32_t kV1IntegrityTagLength = 32;
// "KMINT01" and its terminating zero byte.
inline constexpr uint8_t kV1IntegrityMagic[kV1IntegrityMagicLength] = {'K', 'M', 'I', 'N', 'T', '0', '1', 0};

// Length of the sealed form of `plainLength` bytes: the plain length rounded
// up to the next multiple of 16 (a whole padding block when it already is
// one), plus the 60 bytes of marker, salt, reserved field and MAC.
[[nodiscard]] constexpr uint32_t V1SealedLength(uint32_t plainLength) {
  return (plainLength / kV1AesBlockLength + 1) * kV1AesBlockLength + kV1CryptOverhead;
}

// The static data header at offset 0 of every v1 file.
struct KalmorV1StaticHeader {
  foundation::LittleEndian32 version;         // 2023103
  foundation::LittleEndian32 startCheckword;  // 0xABAB
  foundation::LittleEndian32 areaLength;      // L, 1..65535
  foundation::LittleEndian32 areaOffset;      // A, 276..65535
  uint8_t filler[kV1StaticFillerSize];
  foundation::LittleEndian32 endCheckword;  // 0xFEFE
};

// The header of one user key block.  Behind it: the wrapped key (W bytes),
// the block MAC (32 bytes) and the user name in Base64 (N bytes).
struct KalmorV1BlockHeader {
  foundation::LittleEndian32 checkword;         // 2023103
  foundation::LittleEndian32 marker;            // 0xFEFE
  foundation::LittleEndian32 keyType;           // kV1KeyTypeRsa or kV1KeyTypeSmartCard
  foundation::LittleEndian32 constantWord;      // 1
  foundation::LittleEndian32 payloadLength;     // W + 32
  foundation::LittleEndian32 wrappedKeyLength;  // W, at most 8192
  foundation::LittleEndian32 nameLength;        // N, at most 1023
  uint8_t filler[kV1BlockFillerSize];
};

// The leading fields of a crypt buffer.  Behind them: the ciphertext (a
// multiple of 16 bytes) and the 32-byte HMAC-SHA256 of the ciphertext.
struct KalmorV1CryptBuffer {
  uint8_t marker[kV1MarkerLength];  // random, never four zero bytes
  uint8_t salt[kV1SaltLength];
  uint8_t reserved[kV1ReservedLength];
};

// The file header record at offset 0 of the plain file header.
struct KalmorV1FileHeader {
  foundation::LittleEndian32 fileFormat;  // 2023102 or 2023103
  foundation::LittleEndian32 checkword;   // 0xFEFE
  foundation::LittleEndian32 mode;        // 0: data stored unencrypted
  foundation::LittleEndian32 nameLength;  // at most 288
  uint8_t storedName[kV1MaxStoredNameLength];
};

// The whole-file integrity record at offset 304 of the plain file header.
struct KalmorV1IntegrityRecord {
  uint8_t magic[kV1IntegrityMagicLength];  // "KMINT01" and a zero byte
  uint8_t integrityKey[kV1IntegrityKeyLength];
  foundation::LittleEndian64 storedDataLength;
  foundation::LittleEndian64 plainDataLength;
  uint8_t tag[kV1IntegrityTagLength];
};

// True when the record begins with the integrity magic, zero byte included.
[[nodiscard]] inline bool HasV1IntegrityMagic(const KalmorV1IntegrityRecord& record) {
  return std::memcmp(record.magic, kV1IntegrityMagic, kV1IntegrityMagicLength) == 0;
}

static_assert(sizeof(KalmorV1StaticHeader) == 276);
static_assert(offsetof(KalmorV1StaticHeader, startCheckword) == 4);
static_assert(offsetof(KalmorV1StaticHeader, areaLength) == 8);
static_assert(offsetof(KalmorV1StaticHeader, areaOffset) == 12);
static_assert(offsetof(KalmorV1StaticHeader, filler) == 16);
static_assert(offsetof(KalmorV1StaticHeader, endCheckword) == 272);

static_assert(sizeof(KalmorV1BlockHeader) == kV1BlockHeaderSize);
static_assert(offsetof(KalmorV1BlockHeader, marker) == 4);
static_assert(offsetof(KalmorV1BlockHeader, keyType) == 8);
static_assert(offsetof(KalmorV1BlockHeader, constantWord) == 12);
static_assert(offsetof(KalmorV1BlockHeader, payloadLength) == 16);
static_assert(offsetof(KalmorV1BlockHeader, wrappedKeyLength) == 20);
static_assert(offsetof(KalmorV1BlockHeader, nameLength) == 24);
static_assert(offsetof(KalmorV1BlockHeader, filler) == 28);

static_assert(sizeof(KalmorV1CryptBuffer) == kV1CiphertextOffset);
static_assert(offsetof(KalmorV1CryptBuffer, salt) == 4);
static_assert(offsetof(KalmorV1CryptBuffer, reserved) == 12);

static_assert(sizeof(KalmorV1FileHeader) == kV1FileHeaderRecordSize);
static_assert(offsetof(KalmorV1FileHeader, checkword) == 4);
static_assert(offsetof(KalmorV1FileHeader, mode) == 8);
static_assert(offsetof(KalmorV1FileHeader, nameLength) == 12);
static_assert(offsetof(KalmorV1FileHeader, storedName) == 16);

static_assert(sizeof(KalmorV1IntegrityRecord) == kV1IntegrityRecordSize);
static_assert(offsetof(KalmorV1IntegrityRecord, integrityKey) == 8);
static_assert(offsetof(KalmorV1IntegrityRecord, storedDataLength) == 40);
static_assert(offsetof(KalmorV1IntegrityRecord, plainDataLength) == 48);
static_assert(offsetof(KalmorV1IntegrityRecord, tag) == 56);

static_assert(kV1IntegrityOffset + kV1IntegrityRecordSize <= kV1PlainHeaderSize);
static_assert(V1SealedLength(kV1PlainHeaderSize) == kV1SealedHeaderSize);
static_assert(V1SealedLength(kV1ChunkSize) == kV1SealedChunkSize);
static_assert(alignof(KalmorV1StaticHeader) == 1 && alignof(KalmorV1IntegrityRecord) == 1);

}  // namespace kalshift::v1
