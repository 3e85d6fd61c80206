// Adding key slots to an existing KalmorV2File.
#include "v2/KalmorV2File.h"

using namespace kalshift::foundation;

namespace kalshift::v2 {

int KalmorV2File::AddRsaUser(const char*, const uint8_t*, uint32_t, const char*) {
  SetError("Adding an RSA user is not available in this build");
  return 0;
}

int KalmorV2File::AddKeySlot(uint32_t, const char*, const uint8_t*, uint32_t) {
  SetError("Adding a key slot is not available in this build");
  return 0;
}

int KalmorV2File::AddKeySlots(const zqList<KeySlot>&) {
  SetError("Adding a key slot is not available in this build");
  return 0;
}

}  // namespace kalshift::v2
