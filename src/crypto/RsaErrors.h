// Result codes of the RSA routines (crypto/RsaKeyOperation.h) and of the
// private-key file reader, and their names as shown in error messages.  0 is
// success; the numbers are fixed, codes that nothing returns keep their
// place.
#pragma once

namespace kalshift::crypto {

enum RsaErrorCode : int {
  RSA_NO_ERROR = 0,
  RSA_INVALID_ERROR = 1,
  RSA_ERROR_NULL_POINTER = 2,
  RSA_ERROR_BUFFER_OVERFLOW = 3,
  RSA_ERROR_BAD_BUFFER_LEN = 4,
  RSA_ERROR_OUT_OF_MEMORY = 5,
  RSA_ERROR_NEW = 6,
  RSA_ERROR_EVP_KEY_CREATE = 7,
  RSA_ERROR_CONTEXT_CREATE = 8,
  RSA_ERROR_BIG_NUMBER_CREATE = 9,
  RSA_ERROR_BIG_NUMBER_INIT = 10,
  RSA_ERROR_GEN_KEY = 11,
  RSA_ERROR_PRIVATE_KEY_WRITE_FILE = 12,
  RSA_ERROR_PRIVATE_KEY_READ_FILE = 13,
  RSA_ERROR_PRIVATE_KEY_READ = 14,
  RSA_ERROR_PUBLIC_KEY_WRITE_FILE = 15,
  RSA_ERROR_PUBLIC_KEY_READ_FILE = 16,
  RSA_ERROR_PUBLIC_KEY_READ = 17,
  RSA_ERROR_PRIVATE_KEY_ENCRYPT = 18,
  RSA_ERROR_PRIVATE_KEY_DECRYPT = 19,
  RSA_ERROR_PUBLIC_KEY_ENCRYPT = 20,
  RSA_ERROR_PUBLIC_KEY_DECRYPT = 21,
  RSA_ERROR_KEY_FILE_OPEN = 22,
  RSA_ERROR_KEY_FILE_WRITE = 23,
  RSA_ERROR_KEY_FILE_READ = 24,
  RSA_ERROR_KEY_BUFFER_OVERFLOW = 25,
  RSA_ERROR_NEW_BIO_MEM_BUF = 26,
};
constexpr int kRsaLastErrorCode = RSA_ERROR_NEW_BIO_MEM_BUF;

// The name of `code`; codes outside 0..26 give "RSA_INVALID_ERROR".
const char* RsaErrorName(int code);

}  // namespace kalshift::crypto
