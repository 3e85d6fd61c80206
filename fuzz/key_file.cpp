// The readers of key material files: the key file of --key (its whole
// content is the secret) and the private RSA key file of --rsa-key, the
// latter also with a buffer limit smaller than the input.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"
#include "v1/KeyFileReaders.h"

using namespace kalshift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzInputFile file("key");
  const char* path = file.Write(data, size);

  foundation::ByteBuffer secret;
  foundation::UString error;
  const int expected = size > 0 ? data[0] % 4 : 0;  // 0: any length; else 1..3 bytes
  (void)v1::ReadKeyFile(path, secret, error, static_cast<uint32_t>(expected));

  foundation::ByteBuffer key;
  int encrypted = 0;
  (void)v1::ReadRsaKeyFile(path, key, 4096, &encrypted);
  (void)v1::ReadRsaKeyFile(path, key, 16, &encrypted);
  return 0;
}
