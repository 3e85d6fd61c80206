// Building and checking the 128-byte fixed header of a v2 file.
#pragma once

#include <cstdint>

#include "v2/KalmorV2Format.h"

namespace kalshift::v2 {

// The header fields that the rest of the file depends on.
struct KalmorV2HeaderFields {
  uint32_t formatNumber = 0;
  uint32_t iterations = 0;
  uint32_t recordSize = 0;
  uint32_t slotAreaSize = 0;
  uint8_t salt[kV2SaltLength] = {};
  uint8_t fileId[kV2FileIdLength] = {};
};

// Result of CheckV2Header, in the order the checks run.
enum V2HeaderCheck {
  kV2HeaderOk = 0,
  kV2HeaderBadMagic = 1,    // not the v2 magic
  kV2HeaderBadFormat = 2,   // another format number (in fields.formatNumber)
  kV2HeaderBadFields = 3,   // header length, methods, iterations, R or S
};

// Fills a zeroed header: magic, format 2026102, length 128, reserved 0,
// method 1, the iteration count, method 1, record size 65536, the slot area
// size, salt and file identifier; offsets 88 to 127 stay zero.
void BuildV2Header(uint8_t header[kV2HeaderLength], uint32_t iterations, uint32_t slotAreaSize,
                   const uint8_t salt[kV2SaltLength], const uint8_t fileId[kV2FileIdLength]);

// Checks magic, format number, then the six field rules together; fills
// `fields` with what it read.
V2HeaderCheck CheckV2Header(const uint8_t header[kV2HeaderLength], KalmorV2HeaderFields& fields);

}  // namespace kalshift::v2
