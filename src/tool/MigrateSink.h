// The sink through which a conversion passes the plain data of an old file
// into the new-format writer, hashing exactly the bytes offered to it.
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
  MigrateSink(v1::KalmorCache& reader, v2::KalmorV2File& writer, const foundation::ByteBuffer& secret,
              const char* outputPath, ConversionProgressObserver* progress);
  ~MigrateSink() override = default;

  // Starts the new file once, with the old file's stored name.
  [[nodiscard]] int Begin();
  [[nodiscard]] int Write(const uint8_t* data, uint32_t length) override;
  // The old file has no stored name: the new file was refused before
  // anything was written.
  bool RefusedUnnamed() const { return refusedUnnamed_; }

  crypto::HashSink hash;

 private:
  int started_ = 0;
  bool refusedUnnamed_ = false;
  v1::KalmorCache& reader_;
  v2::KalmorV2File& writer_;
  const foundation::ByteBuffer& secret_;
  const char* outputPath_;
  ConversionProgressObserver* progress_;
};

}  // namespace kalshift::tool
