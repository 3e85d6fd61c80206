// One user of an old-format (v1) file: a user key block of the static data
// area, as found by the scan of the area.
//
// Each block is packed as
//
//   block header (60) | wrapped key (W) | block MAC (32) | Base64 user name (N)
//
// and the blocks follow one another from offset 0 of the area.  The search
// for a block header moves in steps of 60 bytes; the first invalid block
// makes the whole area unusable.
#pragma once

#include <cstdint>

#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"
#include "foundation/zqList.h"
#include "v1/KalmorV1Records.h"

namespace kalshift::v1 {

struct KalmorV1UserKeyBlock {
  // The 60-byte block header as read.
  KalmorV1BlockHeader header{};
  // The W bytes of the wrapped key: salt and file secret, encrypted for
  // the user.
  foundation::ByteBuffer WrappedKey;
  // The 32 bytes of the block MAC over the wrapped key.
  foundation::ByteBuffer BlockMac;
  // The user name decoded from Base64 (at most 1023 bytes, cut at a first
  // zero byte).
  foundation::UString UserName;
  // The Base64 text as stored (cut at a first zero byte).
  foundation::UString storedNameText;

  // The key type: kV1KeyTypeRsa (1) or kV1KeyTypeSmartCard (2).
  uint32_t Type() const { return header.keyType; }

  // Sets the stored name text from the `length` bytes at `text` and the
  // user name from its lenient Base64 decoding.  0 when memory runs out.
  [[nodiscard]] int SetStoredName(const uint8_t* text, uint32_t length);
};

using KalmorV1UserList = foundation::zqList<KalmorV1UserKeyBlock>;

// What a scan of a static data area found.
struct KalmorV1AreaScan {
  uint32_t blockCount = 0;
  // Area offset just after the last block; 0 when there is none.
  uint32_t freeOffset = 0;
};

// Scans the `areaLength` bytes at `area` for user key blocks and appends a
// record for each to `list`, in area order.  Returns 1 when every block
// found is valid; 0 for an invalid block (or when memory runs out), with
// `list` cleared and `scan` zeroed.  A block is valid when, with R the
// bytes behind its header, W <= 8192, W <= R, R - W >= 32, N <= 1023 and
// N <= R - W - 32.
[[nodiscard]] int ScanV1UserBlocks(const uint8_t* area, uint32_t areaLength, KalmorV1UserList& list,
                                   KalmorV1AreaScan& scan);

}  // namespace kalshift::v1
