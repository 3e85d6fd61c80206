// The user key blocks of an old-format (v1) file as an --rsa-key run reads
// them: the user list, the lookup of the named RSA user, the unwrap of the
// file secret with the user's private key (a fixed 1024-bit test key, so
// that the seeds unwrap), the length check and the block MAC; with the
// secret so recovered the file is then decrypted as a conversion does.
// Each block MAC costs a key derivation of 1000 iterations, as the format
// wants; a change of the wrapped key ends at that MAC
// (v1_user_blocks_fixed_mac gets past it).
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
  const std::string bytes(reinterpret_cast<const char*>(in.file), in.fileSize);
  const char* path = file.Write(in.file, in.fileSize);
  fuzz::RecoverAndDecryptV1File(path, bytes, in.name, in.flags);
  return 0;
}
