// As v1_user_blocks, but before the run the target rewrites the block MAC
// of the named RSA user's block from what the fixed test key unwraps, so
// that whatever the wrapped key decrypts to (the RSA library answers a bad
// padding with a substitute plaintext, not an error) is taken as the file
// secret: the fuzzer reaches the length check and the decryption with
// secrets of every length.
//
// Input: V1FuzzInput.h; the name is the RSA user; flags
// kV1FuzzAllowUnencrypted and kV1FuzzFewBuckets apply to the decryption.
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
  fuzz::FixV1BlockMac(bytes, in.name);
  const char* path = file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  fuzz::RecoverAndDecryptV1File(path, bytes, in.name, in.flags);
  return 0;
}
