// As v1_sealed_header, but the input holds every crypt buffer in plain form
// (V1FuzzInput.h) and the target seals it with the fixed secret before the
// reader runs: the MAC of the file header and of every chunk, and the
// whole-file integrity tag, come out right, so the fuzzer's changes reach
// the checks of the file header record, the integrity record's lengths,
// the padding and the chunks behind the MACs.
//
// Input: V1FuzzInput.h; flags kV1FuzzAllowUnencrypted and kV1FuzzFewBuckets.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "V1Fuzz.h"

using namespace kalshift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartV1Fuzzing();
  static fuzz::FuzzInputFile file("old.kal");
  const fuzz::V1FuzzInput in = fuzz::SplitV1FuzzInput(data, size);
  std::string bytes(reinterpret_cast<const char*>(in.file), in.fileSize);
  fuzz::SealV1FuzzBuffers(bytes);
  const char* path = file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  (void)fuzz::DecryptV1File(*fuzz::MakeV1Reader(in.flags), path, bytes, reinterpret_cast<const uint8_t*>(fuzz::kV1FuzzSecret),
                            sizeof fuzz::kV1FuzzSecret - 1, in.flags);
  return 0;
}
