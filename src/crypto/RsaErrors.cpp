/*
 * Turns result codes into constant text through a table indexed by the code.
 */
#include "crypto/RsaErrors.h"

namespace kalshift::crypto {

namespace {

// Entry n must name the enumerator with value n, as entry 14 does for RSA_ERROR_PRIVATE_KEY_READ.
// The size check below notices a missing or extra name, but not two in the wrong order.
constexpr const char* kRsaNames[] = {
    "RSA_NO_ERROR",
    "RSA_INVALID_ERROR",
    "RSA_ERROR_NULL_POINTER",
    "RSA_ERROR_BUFFER_OVERFLOW",
    "RSA_ERROR_BAD_BUFFER_LEN",
    "RSA_ERROR_OUT_OF_MEMORY",
    "RSA_ERROR_NEW",
    "RSA_ERROR_EVP_KEY_CREATE",
    "RSA_ERROR_CONTEXT_CREATE",
    "RSA_ERROR_BIG_NUMBER_CREATE",
    "RSA_ERROR_BIG_NUMBER_INIT",
    "RSA_ERROR_GEN_KEY",
    "RSA_ERROR_PRIVATE_KEY_WRITE_FILE",
    "RSA_ERROR_PRIVATE_KEY_READ_FILE",
    "RSA_ERROR_PRIVATE_KEY_READ",
    "RSA_ERROR_PUBLIC_KEY_WRITE_FILE",
    "RSA_ERROR_PUBLIC_KEY_READ_FILE",
    "RSA_ERROR_PUBLIC_KEY_READ",
    "RSA_ERROR_PRIVATE_KEY_ENCRYPT",
    "RSA_ERROR_PRIVATE_KEY_DECRYPT",
    "RSA_ERROR_PUBLIC_KEY_ENCRYPT",
    "RSA_ERROR_PUBLIC_KEY_DECRYPT",
    "RSA_ERROR_KEY_FILE_OPEN",
    "RSA_ERROR_KEY_FILE_WRITE",
    "RSA_ERROR_KEY_FILE_READ",
    "RSA_ERROR_KEY_BUFFER_OVERFLOW",
    "RSA_ERROR_NEW_BIO_MEM_BUF",
};
static_assert(sizeof kRsaNames / sizeof kRsaNames[0] == kRsaLastErrorCode + 1);

}  // namespace

const char* RsaErrorName(int code) {
  // The code is signed, so both ends are tested: -1 and 27 both become 1, which is a valid index.
  if (code < 0 || code > kRsaLastErrorCode) code = RSA_INVALID_ERROR;
  return kRsaNames[code];
}

}  // namespace kalshift::crypto
