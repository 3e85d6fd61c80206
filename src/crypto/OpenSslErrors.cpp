/*
 * Drains the calling thread's OpenSSL error queue into a message, oldest entry first.
 */
#include "crypto/OpenSslErrors.h"

#include <openssl/err.h>

using namespace kalshift::foundation;

namespace kalshift::crypto {

namespace {
constexpr int kMaxReportedErrors = 8;
constexpr int kErrorTextSize = 256;
}  // namespace

void AppendOpenSslErrors(UString& error) {
  int taken = 0;
  for (;;) {
    const char* data = nullptr;
    int flags = 0;
    unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
    if (code == 0) break;
    // Going on instead of stopping keeps emptying the queue, so a ninth entry cannot turn up later
    // in the message of an unrelated failure.
    if (taken++ >= kMaxReportedErrors) continue;
    char text[kErrorTextSize];
    ERR_error_string_n(code, text, sizeof text);
    error << "\n  " << text;
    if (data != nullptr && *data != '\0' && (flags & ERR_TXT_STRING) != 0) {
      error << " (" << data << ")";
    }
  }
}

}  // namespace kalshift::crypto
