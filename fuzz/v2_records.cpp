// The record stream of a v2 file as the read-back of a conversion reads it:
// the file opened, unlocked with the secret it was written with and
// decrypted to the end into a SHA-256 sink, then compared with what the old
// file held (which never matches here; only the reading counts).
//
// The seeds are made with kV2FuzzSecret at the smallest iteration count.
// An input whose header asks for more iterations is only opened, not
// unlocked, so that no execution runs a long PBKDF2.  Every record is
// guarded by its MAC; v2_records_fixed_mac gets behind the MACs.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "V2Fuzz.h"
#include "foundation/ByteBuffer.h"
#include "tool/NewFileCheck.h"
#include "v2/KalmorV2File.h"
#include "v2/KalmorV2Format.h"

using namespace kalshift;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartCryptoOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzInputFile input("v2_records.kmr");
  static const foundation::ByteBuffer secret = [] {
    foundation::ByteBuffer b;
    if (!b.Assign(reinterpret_cast<const uint8_t*>(fuzz::kV2FuzzSecret), fuzz::kV2FuzzSecretLength)) __builtin_trap();
    return b;
  }();
  const char* path = input.Write(data, size);

  v2::KalmorV2File checker;
  if (size >= v2::kV2HeaderLength &&
      v2::LoadV2U32(data + v2::kV2OffsetIterations) > fuzz::kV2FuzzIterations) {
    (void)checker.Open(path);
    return 0;
  }
  const tool::PlainDataSummary expected;
  (void)tool::NewFileMatches(checker, path, secret, expected);
  return 0;
}
