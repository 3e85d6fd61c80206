#include "platform/windows/WindowsApi.h"
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/SystemRandom.h"

namespace kalshift::platform {

namespace {

// BCryptGenRandom reports an NTSTATUS, not a system error code.
int ErrnoFromStatus(NTSTATUS status) {
  switch (static_cast<uint32_t>(status)) {
    case 0xC000000Du:  // STATUS_INVALID_PARAMETER
      return EINVAL;
    case 0xC0000017u:  // STATUS_NO_MEMORY
      return ENOMEM;
    default:
      return EIO;
  }
}

}  // namespace

int SystemRandomBytes(unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    // The call takes a 32-bit length; larger requests go in pieces.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(count - done, 0x10000000u));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes + done, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return ErrnoFromStatus(status);
    done += piece;
  }
  return 0;
}

}  // namespace kalshift::platform
