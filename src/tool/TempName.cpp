#include "tool/TempName.h"

#include <openssl/rand.h>

#include "crypto/CryptoStartup.h"

UString TempNameFor(const char* outputPath) {
  unsigned char random[8] = {};
  // A failed draw leaves zeros; the exclusive creation of the writer's file
  // and the non-replacing rename still keep an existing file safe.
  (void)RAND_bytes_ex(CryptoLibraryContext(), random, sizeof random, 0);
  static const char kHex[] = "0123456789abcdef";
  char digits[17];
  for (int i = 0; i < 8; ++i) {
    digits[2 * i] = kHex[random[i] >> 4];
    digits[2 * i + 1] = kHex[random[i] & 0x0F];
  }
  digits[16] = '\0';
  UString name(outputPath);
  name << ".kalshift_" << digits << ".tmp";
  return name;
}
