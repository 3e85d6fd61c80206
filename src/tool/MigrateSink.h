// The sink through which a conversion passes the plain data of an old file
// into the new-format writer, hashing exactly the bytes offered to it.
#pragma once

#include <cstdint>

#include "crypto/HashSink.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CryptDataSink.h"

class KalmorCache;
class KalmorV2File;

class MigrateSink final : public CryptDataSink {
 public:
  MigrateSink(KalmorCache& reader, KalmorV2File& writer, const ByteBuffer& secret, const char* outputPath);
  ~MigrateSink() override = default;

  // Starts the new file once, with the old file's stored name.
  int Begin();
  int Write(const uint8_t* data, uint32_t length) override;

  HashSink hash;

 private:
  int started_ = 0;
  KalmorCache& reader_;
  KalmorV2File& writer_;
  const ByteBuffer& secret_;
  const char* outputPath_;
};
