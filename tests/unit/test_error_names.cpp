// The names of the v1 crypt codes and the RSA codes, as the messages show
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/RsaErrors.h"
#include "v1/ErrorNames.h"
#include "v1/V1Errors.h"

using namespace kalshift::crypto;
using namespace kalshift::v1;

namespace {

TEST(ErrorNames, CodesMapToTheirNamesAndUnknownCodesToCodeOne) {
  struct Case {
    int code;
    const char* name;
  };
  // Code 34 is the last with a name of its own here; 35, a negative code and a very large one must
  // all fall back to the name of code 1 and not index outside the names.
  const std::vector<Case> aes = {
      {0, "AES_NO_ERROR"},
      {1, "AES_INVALID_ERROR,"},
      {2, "AES_ERROR_SECRET_MIN_LENGTH"},
      {5, "AES_ERROR_AUTH_FAILED"},
      {12, "AES_ERROR_SECRET_MAX_LENGTH"},
      {18, "AES_ERROR_BAD_BUFFER_LEN"},
      {32, "AES_ERROR_EVP_DECRYPT_CIPHER_FINAL"},
      {34, "AES_ERROR_NULL_POINTER"},
      {35, "AES_INVALID_ERROR,"},
      {-1, "AES_INVALID_ERROR,"},
      {1000000, "AES_INVALID_ERROR,"},
  };
  for (const Case& t : aes) EXPECT_STREQ(AesErrorName(t.code), t.name) << t.code;

  // The same limits for RSA: 26 still has its own name, 27 and -1 get that of code 1.
  const std::vector<Case> rsa = {
      {0, "RSA_NO_ERROR"},
      {1, "RSA_INVALID_ERROR"},
      {2, "RSA_ERROR_NULL_POINTER"},
      {14, "RSA_ERROR_PRIVATE_KEY_READ"},
      {22, "RSA_ERROR_KEY_FILE_OPEN"},
      {25, "RSA_ERROR_KEY_BUFFER_OVERFLOW"},
      {26, "RSA_ERROR_NEW_BIO_MEM_BUF"},
      {27, "RSA_INVALID_ERROR"},
      {-1, "RSA_INVALID_ERROR"},
  };
  for (const Case& t : rsa) EXPECT_STREQ(RsaErrorName(t.code), t.name) << t.code;
}

TEST(ErrorNames, EveryCodeHasItsOwnName) {
  std::vector<std::string> seen;
  // Both lists go into one vector, so a name shared between AES and RSA counts as a repeat too. A
  // code inside either range that fell back to the name of code 1 would also show, as that name
  // would then occur twice.
  for (int code = 0; code <= kAesLastErrorCode; ++code) seen.emplace_back(AesErrorName(code));
  for (int code = 0; code <= kRsaLastErrorCode; ++code) seen.emplace_back(RsaErrorName(code));
  std::vector<std::string> sorted = seen;
  // adjacent_find compares only neighbours, so equal names have to be sorted next to each other
  // first.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a name is used twice";
}

}  // namespace
