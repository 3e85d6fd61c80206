// How far the conversion of the current file has come, for whoever shows
// progress.  The conversion reports to the observer of its run (none when
// nothing shows progress); it never prints.
#pragma once

#include <cstdint>

namespace kalshift::tool {

class ConversionProgressObserver {
 public:
  virtual ~ConversionProgressObserver() = default;
  // Bytes of the old file consumed so far by the conversion of the current
  // file (an estimate from the plain bytes passed on; never more than the
  // file holds in practice, but not exact).
  virtual void OldFileBytesRead(uint64_t bytes) = 0;
};

// Old-file bytes behind `plainBytes` of data: sealed data chunks of 768
// plain bytes take 844 bytes on disk, and unsealed ones (`sealed` false)
// exactly their plain bytes.
[[nodiscard]] uint64_t OldFileBytesFor(uint64_t plainBytes, bool sealed);

}  // namespace kalshift::tool
