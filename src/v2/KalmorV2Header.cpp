/*
 * Writes and validates the fixed header at the front of a v2 file. The builder and the checker
 * share the same offset constants, so a field moved in one moves in the other. The builder takes
 * its arguments unchecked, while the checker applies the ranges: a header built with 999
 * iterations is written but later rejected as kV2HeaderBadFields.
 */
#include "v2/KalmorV2Header.h"

#include <cstring>

#include "v2/KalmorV2Magic.h"

namespace kalshift::v2 {

void BuildV2Header(uint8_t header[kV2HeaderLength], uint32_t iterations, uint32_t slotAreaSize,
                   const uint8_t salt[kV2SaltLength], const uint8_t fileId[kV2FileIdLength]) {
  // The salt ends at 72 and the file identifier at 88, so this is the only line that gives bytes
  // 88 to 127 a value.
  std::memset(header, 0, kV2HeaderLength);
  std::memcpy(header + kV2OffsetMagic, kKalmorV2Magic, sizeof kKalmorV2Magic);
  StoreV2U32(header + kV2OffsetFormat, kKalmorV2FileFormat);
  StoreV2U32(header + kV2OffsetHeaderLength, kV2HeaderLength);
  StoreV2U32(header + kV2OffsetReserved, 0);
  StoreV2U32(header + kV2OffsetKdfMethod, kV2KdfMethod);
  StoreV2U32(header + kV2OffsetIterations, iterations);
  StoreV2U32(header + kV2OffsetDataMethod, kV2DataMethod);
  StoreV2U32(header + kV2OffsetRecordSize, kV2RecordSize);
  StoreV2U32(header + kV2OffsetSlotAreaSize, slotAreaSize);
  std::memcpy(header + kV2OffsetSalt, salt, kV2SaltLength);
  std::memcpy(header + kV2OffsetFileId, fileId, kV2FileIdLength);
}

V2HeaderCheck CheckV2Header(const uint8_t header[kV2HeaderLength], KalmorV2HeaderFields& fields) {
  if (std::memcmp(header + kV2OffsetMagic, kKalmorV2Magic, sizeof kKalmorV2Magic) != 0) {
    return kV2HeaderBadMagic;
  }
  // Stored before the comparison so that the caller can report the number found; the other fields
  // are still untouched on that return.
  fields.formatNumber = LoadV2U32(header + kV2OffsetFormat);
  if (fields.formatNumber != kKalmorV2FileFormat) return kV2HeaderBadFormat;
  fields.iterations = LoadV2U32(header + kV2OffsetIterations);
  fields.recordSize = LoadV2U32(header + kV2OffsetRecordSize);
  fields.slotAreaSize = LoadV2U32(header + kV2OffsetSlotAreaSize);
  std::memcpy(fields.salt, header + kV2OffsetSalt, kV2SaltLength);
  std::memcpy(fields.fileId, header + kV2OffsetFileId, kV2FileIdLength);
  // The fields are already filled when these rules fail, so use them only after kV2HeaderOk. A
  // record size of 4100 is in range but fails, as 4100 % 16 is 4.
  const bool ok = LoadV2U32(header + kV2OffsetHeaderLength) == kV2HeaderLength &&
                  LoadV2U32(header + kV2OffsetKdfMethod) == kV2KdfMethod &&
                  fields.iterations >= kV2MinIterations && fields.iterations <= kV2MaxIterations &&
                  LoadV2U32(header + kV2OffsetDataMethod) == kV2DataMethod &&
                  fields.recordSize >= kV2MinRecordSize && fields.recordSize <= kV2MaxRecordSize &&
                  fields.recordSize % kV2AesBlock == 0 && fields.slotAreaSize >= kV2MinSlotAreaSize &&
                  fields.slotAreaSize <= kV2MaxSlotAreaSize;
  return ok ? kV2HeaderOk : kV2HeaderBadFields;
}

}  // namespace kalshift::v2
