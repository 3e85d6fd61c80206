/*
 * Draws random bytes and reports them by count, which the salt form turns into an AES code.
 */
#include "v1/V1RandomBytes.h"

#include "crypto/RandomBytes.h"
#include "v1/V1Errors.h"

using namespace kalshift::crypto;

namespace kalshift::v1 {

int V1RandomBytes(uint8_t* buffer, uint32_t count) {
  // A count of 0 succeeds even with a null buffer.
  if (count == 0) return 0;
  // The count is returned as an int.
  if (buffer == nullptr || count > static_cast<uint32_t>(INT32_MAX)) return -1;
  if (!RandomBytes(buffer, count, false)) return -1;
  return static_cast<int>(count);
}

int V1RandomSalt(uint8_t* buffer, uint32_t count) {
  return V1RandomBytes(buffer, count) == static_cast<int>(count) ? AES_NO_ERROR : AES_ERROR_SALT_INIT_FAILED;
}

}  // namespace kalshift::v1
