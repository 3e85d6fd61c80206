/*
 * Turns a numeric AES code into the text used in error messages, with one constant table in which
 * an entry's position is its code.
 */
#include "v1/ErrorNames.h"

#include "v1/V1Errors.h"

namespace kalshift::v1 {

namespace {

// Entries stand in code order: a name moved or inserted in the middle shifts the text of each code
// after it.
constexpr const char* kAesNames[] = {
    "AES_NO_ERROR",
    "AES_INVALID_ERROR,",
    "AES_ERROR_SECRET_MIN_LENGTH",
    "AES_ERROR_OUT_OF_MEMORY",
    "AES_ERROR_BAD_SECRET",
    "AES_ERROR_AUTH_FAILED",
    "AES_ERROR_KEY_LENGTH",
    "AES_ERROR_BAD_SALT",
    "AES_ERROR_BAD_KEY",
    "AES_ERROR_BAD_VERIFIER",
    "AES_ERROR_BAD_MAC",
    "AES_ERROR_BAD_MODE",
    "AES_ERROR_SECRET_MAX_LENGTH",
    "AES_ERROR_KEY_MAX_LENGTH",
    "AES_ERROR_IV_MAX_LENGTH",
    "AES_ERROR_SALT_MAX_LENGTH",
    "AES_ERROR_HMAC_MAX_LENGTH",
    "AES_ERROR_BUFFER_OVERFLOW",
    "AES_ERROR_BAD_BUFFER_LEN",
    "AES_ERROR_NO_INIT",
    "AES_ERROR_INIT",
    "AES_ERROR_NO_SUCH_CIPHER",
    "AES_ERROR_NO_SUCH_DIGEST",
    "AES_ERROR_DERIVE_KEY_GEN_FAILED",
    "AES_ERROR_HMAC_INIT_FAILED",
    "AES_ERROR_HMAC_UPDATE_FAILED",
    "AES_ERROR_HMAC_FINAL_FAILED",
    "AES_ERROR_EVP_CTX_NEW",
    "AES_ERROR_EVP_CIPHER_INIT",
    "AES_ERROR_EVP_ENCRYPT_CIPHER_UPDATE",
    "AES_ERROR_EVP_ENCRYPT_CIPHER_FINAL",
    "AES_ERROR_EVP_DECRYPT_CIPHER_UPDATE",
    "AES_ERROR_EVP_DECRYPT_CIPHER_FINAL",
    "AES_ERROR_SALT_INIT_FAILED",
    "AES_ERROR_NULL_POINTER",
};
// With 35 entries the last code must be 34. This catches a missing or extra name, but not two
// swapped ones.
static_assert(sizeof kAesNames / sizeof kAesNames[0] == kAesLastErrorCode + 1);

}  // namespace

const char* AesErrorName(int code) {
  // Clamping comes before the lookup, so -1 or 35 reads entry 1 instead of memory outside the
  // table.
  if (code < 0 || code > kAesLastErrorCode) code = AES_INVALID_ERROR;
  return kAesNames[code];
}

}  // namespace kalshift::v1
