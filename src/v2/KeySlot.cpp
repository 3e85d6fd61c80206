/*
 * Fills and compares key slots, and translates slot kinds into display names and between plain and
 * hybrid forms. The two translations undo each other for the RSA and card kinds: HybridSlotKind(2)
 * is 4 and BaseSlotKind(4) is 2.
 */
#include "v2/KeySlot.h"

#include <cstring>

namespace kalshift::v2 {

KeySlot::KeySlot(uint32_t slotKind, const uint8_t* name, uint32_t nameLength, const uint8_t* bytes,
                 uint32_t dataLength) {
  // A slot that cannot be set stays empty, which its users check.
  (void)Set(slotKind, name, nameLength, bytes, dataLength);
}

int KeySlot::Set(uint32_t slotKind, const uint8_t* name, uint32_t nameLength, const uint8_t* bytes,
                 uint32_t dataLength) {
  // Set before the copies are tried, so a result of 0 can leave a slot with a kind but without its
  // name or data.
  kind = slotKind;
  userName.Clear(true);
  int ok = 1;
  // A user name is a byte string: zero bytes in it are kept.
  if (!userName.AssignBytes(reinterpret_cast<const char*>(name), nameLength)) ok = 0;
  if (!data.Assign(bytes, dataLength)) ok = 0;
  return ok;
}

bool KeySlot::HasUser(const char* name, uint32_t nameLength) const {
  if (userName.Length() != nameLength) return false;
  // An empty name matches without memcmp, so `name` is not read when the length is 0.
  return nameLength == 0 || std::memcmp(userName.Text(), name, nameLength) == 0;
}

const char* KeySlotKindName(uint32_t kind) {
  switch (kind) {
    case PasswordOrKey:
      return "Password or key";
    case RsaKey:
      return "RSA key";
    case SmartCard:
      return "Smart Card";
    case RsaKeyMlKem:
      return "RSA key + ML-KEM-1024";
    case SmartCardMlKem:
      return "Smart Card + ML-KEM-1024";
    case HybridPart:
      return "Hybrid part";
    default:
      return "Unknown";
  }
}

int BaseSlotKind(uint32_t kind) {
  switch (kind) {
    case RsaKey:
    case RsaKeyMlKem:
      return RsaKey;
    case SmartCard:
    case SmartCardMlKem:
      return SmartCard;
    // 0 is no KeySlotKind value, so it can stand for "no base kind", as for kinds 1 and 6.
    default:
      return 0;
  }
}

int HybridSlotKind(uint32_t kind) {
  switch (kind) {
    case RsaKey:
      return RsaKeyMlKem;
    case SmartCard:
      return SmartCardMlKem;
    default:
      return 0;
  }
}

}  // namespace kalshift::v2
