// Names of the v1 crypt codes (v1/V1Errors.h), as shown in error messages.
#pragma once

namespace kalshift::v1 {

// The name of `code`; codes outside 0..34 give the name of code 1,
// "AES_INVALID_ERROR," (with its trailing comma).
const char* AesErrorName(int code);

}  // namespace kalshift::v1
