#include "foundation/SecureZero.h"

void SecureZero(void* p, uint64_t n) {
  // Byte-wise stores through a volatile pointer are observable behaviour, so
  // the compiler keeps them even right before the memory is freed.
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
  if (bytes == nullptr) return;
  for (uint64_t i = 0; i < n; ++i) bytes[i] = 0;
}
