/*
 * Starts the new file when the first data arrives, then hashes and writes each piece, or only
 * counts it in a dry run. Write calls Begin every time and relies on it doing nothing once it has
 * succeeded.
 */
#include "tool/MigrateSink.h"

#include "tool/ConversionProgress.h"
#include "v1/KalmorCache.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::foundation;
using namespace kalshift::v1;
using namespace kalshift::v2;

namespace kalshift::tool {

// The references and both pointers are kept, not copied from, so what they refer to must outlive
// the sink.
MigrateSink::MigrateSink(KalmorCache& reader, KalmorV2File& writer, const ByteBuffer& secret, const char* outputPath,
                         ConversionProgressObserver* progress, bool writes)
    : writes_(writes),
      reader_(reader),
      writer_(writer),
      secret_(secret),
      outputPath_(outputPath),
      progress_(progress) {}

int MigrateSink::Begin() {
  // Only success is remembered: after a refusal or a failed start the next call tries again.
  if (started_) return 1;
  const UString& name = reader_.StoredName();
  if (name.IsEmpty()) {
    writer_.SetErrorText("The old file has no stored file name");
    refusedUnnamed_ = true;
    return 0;
  }
  started_ =
      writes_ ? writer_.BeginEncryption(secret_, name, outputPath_) : writer_.CheckNewFile(secret_, name, outputPath_);
  return started_;
}

int MigrateSink::Write(const uint8_t* data, uint32_t length) {
  int result = Begin();
  // A dry run makes no new file to check against the digest: it only counts.
  if (result && writes_) result = hash.Write(data, length) && writer_.WriteData(data, length);
  // hash.Write is not called in a dry run, so the count is advanced by hand: pieces of 4096 and
  // 100 bytes leave 4196 for the progress below.
  if (result && !writes_) hash.byteCount += length;
  if (result && progress_ != nullptr) progress_->OldFileBytesRead(OldFileBytesFor(hash.byteCount, reader_.Mode != 0));
  return result;
}

}  // namespace kalshift::tool
