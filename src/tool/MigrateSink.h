// The sink through which a conversion passes the plain data of an old file
// into the new-format writer, hashing exactly the bytes offered to it.  In
// a dry run it only counts the data and asks the writer whether it would
// begin the new file (KalmorV2File::CheckNewFile); nothing is written.
#pragma once

#include <cstdint>

#include "crypto/HashSink.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CryptDataSink.h"
#include "tool/ConversionProgress.h"

namespace kalshift::v1 {
class KalmorCache;
}
namespace kalshift::v2 {
class KalmorV2File;
}

namespace kalshift::tool {

class MigrateSink final : public foundation::CryptDataSink {
 public:
  // `progress` (may be null) hears how far the old file has been read.
  // `writes` false for a dry run.
  MigrateSink(v1::KalmorCache& reader, v2::KalmorV2File& writer, const foundation::ByteBuffer& secret,
              const char* outputPath, ConversionProgressObserver* progress, bool writes = true);
  ~MigrateSink() override = default;

  // Starts the new file once, with the old file's stored name (in a dry
  // run: checks that it would start).
  [[nodiscard]] int Begin();
  [[nodiscard]] int Write(const uint8_t* data, uint32_t length) override;
  // The old file has no stored name: the new file was refused before
  // anything was written.
  bool RefusedUnnamed() const { return refusedUnnamed_; }

  crypto::HashSink hash;

 private:
  int started_ = 0;
  bool refusedUnnamed_ = false;
  bool writes_;
  v1::KalmorCache& reader_;
  v2::KalmorV2File& writer_;
  const foundation::ByteBuffer& secret_;
  const char* outputPath_;
  ConversionProgressObserver* progress_;
};

}  // namespace kalshift::tool
