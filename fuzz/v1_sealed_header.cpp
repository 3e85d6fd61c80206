// An old-format (v1) file decrypted as a conversion does with the password
// it was written with: the static data header and area, the sealed file
// header with its file header record and integrity record, and the whole
// data stream through the reader's cache into a SHA-256 sink, including the
// whole-file integrity check.  The secret and the iteration count are fixed
// (V1FuzzInput.h), so the seeds open; a change behind a MAC ends at that
// MAC (v1_sealed_header_fixed_mac gets past it).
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
  const std::string bytes(reinterpret_cast<const char*>(in.file), in.fileSize);
  const char* path = file.Write(in.file, in.fileSize);
  (void)fuzz::DecryptV1File(*fuzz::MakeV1Reader(in.flags), path, bytes, reinterpret_cast<const uint8_t*>(fuzz::kV1FuzzSecret),
                            sizeof fuzz::kV1FuzzSecret - 1, in.flags);
  return 0;
}
