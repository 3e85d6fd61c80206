// One key slot of a v2 file: the file key wrapped for one way of opening
// the file, with the user it belongs to.  The kinds and their display names.
#pragma once

#include <cstdint>

#include "foundation/ByteBuffer.h"
#include "foundation/UString.h"

namespace kalshift::v2 {

enum KeySlotKind : uint32_t {
  PasswordOrKey = 1,   // AES key wrap of the file key under the PBKDF2 key
  RsaKey = 2,          // RSA-OAEP encryption of the file key
  SmartCard = 3,       // kept unchanged, never created or opened here
  RsaKeyMlKem = 4,     // hybrid slot head for an RSA key
  SmartCardMlKem = 5,  // hybrid slot head for a card
  HybridPart = 6,      // one part of a hybrid slot's ciphertexts
};

struct KeySlot {
  uint32_t kind = 0;
  foundation::UString userName;  // byte string, 0 to 255 bytes
  foundation::ByteBuffer data;   // 1 to 1024 bytes

  KeySlot() = default;
  KeySlot(uint32_t slotKind, const uint8_t* name, uint32_t nameLength, const uint8_t* bytes,
          uint32_t dataLength);
  // 1 when both copies could be made.
  [[nodiscard]] int Set(uint32_t slotKind, const uint8_t* name, uint32_t nameLength, const uint8_t* bytes,
                        uint32_t dataLength);
  // Bytes this slot takes in the key slot area: 16 + name + data.
  uint64_t PackedLength() const { return 16ull + userName.Length() + data.Length(); }
  // Byte-for-byte comparison of the user name.
  bool HasUser(const char* name, uint32_t nameLength) const;
};

// "Password or key", "RSA key", "Smart Card", "RSA key + ML-KEM-1024",
// "Smart Card + ML-KEM-1024", "Hybrid part"; "Unknown" for other kinds.
const char* KeySlotKindName(uint32_t kind);
// 2 for kinds 2 and 4, 3 for kinds 3 and 5, else 0.
[[nodiscard]] int BaseSlotKind(uint32_t kind);
// 4 for kind 2, 5 for kind 3, else 0.
[[nodiscard]] int HybridSlotKind(uint32_t kind);

}  // namespace kalshift::v2
